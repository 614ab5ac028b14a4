#pragma once

#include "platform/common/MediaType.h"
#include "platform/recording/RecordingResult.h"
#include "platform/recording/RecordingStream.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The media type of a libburn (MMC) profile number.
int32_t MediaTypeFromProfile(int profile);
// Sectors per second of one write speed reported in 1000-byte units: CD speeds count 2352-byte
// frames, DVD and BD speeds 2048-byte sectors.
int32_t SectorsPerSecondFromKBps(int kBps, int32_t mediaType);
int KBpsFromSectorsPerSecond(int32_t sectorsPerSecond, int32_t mediaType);
// What to ask a drive for so that it sets the listed speed `sectorsPerSecond` came from: the
// slowest listed kB/s that is at least as fast (a drive may take a value just below a listed
// one as the next lower speed). 0 (fastest) above every listed speed; without a list, the
// converted value.
int KBpsForListedSpeed(int32_t sectorsPerSecond, const std::vector<int>& listedKBps,
                       int32_t mediaType);
bool IsCdMedia(int32_t mediaType);

// What the writer is doing, as carried to the window.
enum WriteAction : int32_t
{
    kActionValidating = 0,
    kActionFormatting = 1,
    kActionInitializing = 2,
    kActionCalibrating = 3,
    kActionWriting = 4,
    kActionFinalizing = 5,
    kActionCompleted = 6,
    kActionVerifying = 7,
};

struct WriteProgress
{
    int32_t action = kActionValidating;
    int32_t elapsedTime = 0; // seconds
    int32_t remainingTime = 0;
    int32_t totalTime = 0;
    int32_t startLba = 0;
    int32_t sectorCount = 0;
    int32_t lastReadLba = 0;
    int32_t lastWrittenLba = 0;
    int32_t totalSystemBuffer = 0; // bytes
    int32_t usedSystemBuffer = 0;
    int32_t freeSystemBuffer = 0;
};

// Receives a write's progress. Called on the writer's event thread, never on the caller of
// Write; the write waits while it runs.
class IWriteProgressSink
{
public:
    virtual ~IWriteProgressSink() = default;
    virtual void OnWriteProgress(const WriteProgress& progress) = 0;
};

struct WriteOptions
{
    bool closeMedia = true;
    bool verify = false;
    std::string clientName;
};

// One recorder: a drive, an image file posing as one, or a scripted stand-in. Calls may come
// from any thread, one at a time per object.
class IRecorder
{
public:
    virtual ~IRecorder() = default;

    virtual std::string GetUniqueId() const = 0;
    // Fills `paths`; returns a result code.
    virtual int32_t GetVolumePathNames(std::vector<std::string>* paths) = 0;
    virtual std::string GetProductId() const = 0;

    virtual int32_t AcquireExclusiveAccess(bool force, const std::string& clientName) = 0;
    virtual int32_t ReleaseExclusiveAccess() = 0;
    // The client name of whoever holds exclusive access ("" when nobody does).
    virtual int32_t GetExclusiveAccessOwner(std::string* owner) = 0;
    virtual int32_t EjectMedia() = 0;

    // Media types this recorder can write.
    virtual int32_t GetSupportedMediaTypes(std::vector<int32_t>* types) = 0;
    virtual int32_t GetCurrentMediaType(int32_t* mediaType) = 0;
    // Sectors a new image may take from sector 0: 0 when the disc is missing, full, or an
    // appendable write-once disc.
    virtual int32_t GetFreeSectors(int64_t* sectors) = 0;
    // Write speeds in sectors per second, in the recorder's order.
    virtual int32_t GetWriteSpeeds(std::vector<int32_t>* speeds) = 0;
    // 0 = as fast as possible.
    virtual int32_t SetWriteSpeed(int32_t sectorsPerSecond) = 0;

    // Writes `stream` from sector 0 and returns when writing, closing and verifying are over,
    // reporting to `sink` on the calling thread. The write ends early, with kRecCancelled,
    // soon after `cancel` becomes true.
    virtual int32_t WriteStream(const WriteOptions& options, IRecordingStream& stream,
                                IWriteProgressSink& sink, const std::atomic<bool>& cancel) = 0;
};

// The machine's recorders.
class IRecorderService
{
public:
    virtual ~IRecorderService() = default;
    // Fails when the service cannot run at all.
    virtual int32_t Start() = 0;
    virtual int32_t GetRecorderIds(std::vector<std::string>* ids) = 0;
    // A recorder object bound to `id`; it records the identity only and opens nothing.
    virtual int32_t OpenRecorder(const std::string& id, std::unique_ptr<IRecorder>* recorder) = 0;
};
