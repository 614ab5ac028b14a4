#pragma once

#include "platform/recording/Recorder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One recorder, opened by its unique id: its volume paths and product id for the device list,
// exclusive access for the length of an operation, and ejecting the disc.
class CRecorderDevice
{
public:
    // `service` null: the machine's own recorder service.
    explicit CRecorderDevice(IRecorderService* service = nullptr);
    ~CRecorderDevice();
    CRecorderDevice(const CRecorderDevice&) = delete;
    CRecorderDevice& operator=(const CRecorderDevice&) = delete;

    bool Initialize(const std::string& newUniqueId);
    bool AcquireExclusiveAccess(bool force, const std::string& clientName);
    bool ReleaseExclusiveAccess();
    bool EjectMedia();

    uint32_t GetVolumePathCount() const;
    std::string GetVolumePathName(uint32_t index) const;
    std::string GetProductId() const;
    std::string GetExclusiveAccessOwner();
    std::string GetUniqueId() const { return uniqueId; }
    int32_t GetLastResult() const { return lastResult; }
    IRecorder* GetInterface() const { return discRecorder.get(); }

    // The device list's line: the volume paths joined by "," and the product id in brackets.
    std::string GetDisplayLine() const;

private:
    IRecorderService* recorderService;
    std::unique_ptr<IRecorder> discRecorder;
    std::vector<std::string> volumePathNames;
    int32_t lastResult = 0;
    std::string uniqueId;
};
