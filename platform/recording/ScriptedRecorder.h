#pragma once

#include "platform/recording/Recorder.h"

#include <map>
#include <memory>
#include <mutex>

// A recorder whose every answer a test sets: identity, medium, speeds, a failure code for any
// step, and the progress events a write raises. It records what was asked of it.
enum class ScriptedStep
{
    kVolumePaths,
    kAcquire,
    kRelease,
    kOwner,
    kEject,
    kSupportedTypes,
    kMediaType,
    kFreeSectors,
    kSpeeds,
    kSetSpeed,
    kWrite,
};

struct ScriptedRecorderState
{
    std::string uniqueId = "scripted:0";
    std::vector<std::string> volumePaths = {"/media/scripted"};
    std::string productId = "Scripted Recorder";
    std::vector<int32_t> supportedTypes = {kMediaCdR, kMediaDvdPlusR};
    int32_t mediaType = kMediaDvdPlusR;
    int64_t freeSectors = 2295104;
    std::vector<int32_t> speeds = {2720, 5440, 10880};
    std::string owner; // answered by GetExclusiveAccessOwner
    std::map<ScriptedStep, int32_t> failures;
    // Raised in order by WriteStream; each may be followed by a cancel.
    std::vector<WriteProgress> events;
    bool readStream = true; // WriteStream pulls the whole stream after the events
    int32_t writeResult = kRecOk;

    // What happened.
    int acquireCalls = 0;
    int releaseCalls = 0;
    int ejectCalls = 0;
    std::string lastClientName;
    int32_t lastSpeed = -1;
    int writeCalls = 0;
    WriteOptions lastOptions;
    int eventsRaised = 0;
    int cancelledAtEvent = -1; // index of the event after which the cancel was seen
    uint64_t bytesRead = 0;
    bool exclusive = false;
};

class CScriptedRecorder : public IRecorder
{
public:
    explicit CScriptedRecorder(std::shared_ptr<ScriptedRecorderState> recorderState);

    std::string GetUniqueId() const override;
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
    int32_t FailureAt(ScriptedStep step) const;

    std::shared_ptr<ScriptedRecorderState> state;
};

// A service of scripted recorders, all set by the test.
class CScriptedRecorderService : public IRecorderService
{
public:
    int32_t startResult = kRecOk;
    int32_t listResult = kRecOk;
    int32_t openResult = kRecOk;
    std::vector<std::shared_ptr<ScriptedRecorderState>> recorders;
    int startCalls = 0;

    std::shared_ptr<ScriptedRecorderState> AddRecorder(const std::string& uniqueId);

    int32_t Start() override;
    int32_t GetRecorderIds(std::vector<std::string>* ids) override;
    int32_t OpenRecorder(const std::string& id, std::unique_ptr<IRecorder>* recorder) override;
};
