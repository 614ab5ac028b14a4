#pragma once

#include "platform/recording/Recorder.h"

#include <cstdint>
#include <string>
#include <vector>

// Finds the machine's recorders and gives their unique ids. Keeps the code of its last call
// and the text of its last failure for the caller to show.
class CRecorderCatalog
{
public:
    // `service` null: the machine's own recorder service.
    explicit CRecorderCatalog(IRecorderService* service = nullptr);

    bool Initialize();
    int32_t GetCount();
    std::string GetDeviceUniqueId(int32_t index);
    std::string GetErrorMessage() const { return errorMessage; }
    int32_t GetLastResult() const { return lastResult; }

private:
    IRecorderService* recorderService;
    IRecorderService* discMaster = nullptr; // set once Initialize has started the service
    int32_t lastResult = 0;
    std::string errorMessage;
    std::vector<std::string> uniqueIds; // as the last GetCount found them
};
