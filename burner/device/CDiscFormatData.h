#pragma once

#include "burner/device/BurnProgress.h"
#include "platform/recording/DataWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CRecorderDevice;

// A free sector as the capacity display counts it: the 2048-byte sector less the file system's
// share of it, so that the free space shown errs on the safe side. The burn job's size check
// does not use it: it compares the image's sectors with the free sectors.
constexpr double kBytesPerFreeSector = 2042.1876198511927;
constexpr int kMaxWriteSpeeds = 20;
// Sectors per second of single speed: 1x CD moves 75 frames a second.
constexpr int32_t kCdBaseSpeed = 75;
constexpr int32_t kDvdBaseSpeed = 680;
constexpr int32_t kHdDvdAndBdBaseSpeed = 2195;

// The data writer for one opened recorder: whether it writes data discs, the inserted disc's
// free space and write speeds, and the write of one stream with its progress forwarded to the
// window.
class CDiscFormatData
{
public:
    CDiscFormatData();
    ~CDiscFormatData();
    CDiscFormatData(const CDiscFormatData&) = delete;
    CDiscFormatData& operator=(const CDiscFormatData&) = delete;

    bool Initialize(CRecorderDevice* pDiscRecorder, const std::string& clientName);
    uint64_t GetFreeBytes();
    int32_t LoadWriteSpeeds();
    void SetCloseMedia(bool close) { closeMedia = close; }
    int32_t SetBurnVerification(int32_t level);
    // True unless the write could not be started; a failed write leaves its code and text.
    bool Burn(IBurnProgressWindow* window, IRecordingStream* stream);

    uint32_t GetSupportedMediaTypeCount() const;
    int32_t GetSupportedMediaType(uint32_t index) const;
    CDataWriter* GetInterface() const { return discFormat.get(); }
    int32_t GetLastResult() const { return lastResult; }
    std::string GetErrorMessage() const { return errorMessage; }

    // Up to 20 speeds in sectors per second; a 0 ends a shorter list.
    const int32_t* GetWriteSpeeds() const { return writeSpeeds; }
    // Sectors per second of single speed for the inserted disc.
    int32_t GetBaseSpeed() const { return baseSpeed; }

private:
    std::vector<int32_t> supportedMediaTypes;
    int32_t lastResult = 0;
    std::string errorMessage;
    std::string recorderId; // "image:TYPE:PATH" for an image file, to name it
    IBurnProgressWindow* notifyWindow = nullptr;
    bool closeMedia = true;
    std::unique_ptr<CDataWriter> discFormat;
    IRecordingStream* dataStream = nullptr;
    int32_t writeSpeeds[kMaxWriteSpeeds] = {};
    int32_t baseSpeed = kDvdBaseSpeed;
};
