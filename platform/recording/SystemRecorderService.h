#pragma once

#include "platform/recording/ImageFileRecorder.h"
#include "platform/recording/Recorder.h"

// The machine's recorders: every drive libburn finds, then one image-file recorder per
// emulated medium ("image:DVD+R"). Any "image:TYPE:PATH" opens too, writing PATH.
class CSystemRecorderService : public IRecorderService
{
public:
    CSystemRecorderService();

    int32_t Start() override;
    int32_t GetRecorderIds(std::vector<std::string>* ids) override;
    int32_t OpenRecorder(const std::string& id, std::unique_ptr<IRecorder>* recorder) override;

    // Where "image:TYPE" recorders write (`<label>.iso` in `folder`).
    CImageDestination& ImageDestination() { return *destination; }

private:
    std::shared_ptr<CImageDestination> destination;
};

// The process's recorder service (libburn is process-wide state).
CSystemRecorderService& SystemRecorderService();
