#pragma once

#include "platform/recording/ExclusiveLock.h"
#include "platform/recording/LibburnService.h"
#include "platform/recording/Recorder.h"

// A real drive (/dev/sr*) through libburn. Made from the scan's record only: the drive is
// grabbed while exclusive access is held, or for the length of one query when it is not, so
// list lines never keep a drive busy.
class CLibburnRecorder : public IRecorder
{
public:
    explicit CLibburnRecorder(ScannedDrive scanned);
    ~CLibburnRecorder() override;

    std::string GetUniqueId() const override { return scanned.address; }
    int32_t GetVolumePathNames(std::vector<std::string>* paths) override;
    std::string GetProductId() const override;
    int32_t AcquireExclusiveAccess(bool force, const std::string& clientName) override;
    int32_t ReleaseExclusiveAccess() override;
    int32_t GetExclusiveAccessOwner(std::string* owner) override;
    int32_t EjectMedia() override;
    int32_t GetSupportedMediaTypes(std::vector<int32_t>* types) override;
    int32_t GetCurrentMediaType(int32_t* mediaType) override;
    int32_t GetFreeSectors(int64_t* sectors) override;
    int32_t GetWriteSpeeds(std::vector<int32_t>* speeds) override;
    int32_t SetWriteSpeed(int32_t sectorsPerSecond) override;
    int32_t WriteStream(const WriteOptions& options, IRecordingStream& stream,
                        IWriteProgressSink& sink, const std::atomic<bool>& cancel) override;

private:
    // Runs `work` on the grabbed drive, grabbing it for the call when not held.
    int32_t WithDrive(const std::function<int32_t(LibburnDrive*)>& work);

    ScannedDrive scanned;
    CExclusiveLock lock;
    LibburnDrive* drive = nullptr;
    int32_t speed = 0; // sectors per second, 0 = fastest
};
