/*
 * A test double for the recorder interfaces: every answer comes from a ScriptedRecorderState the
 * test fills, and every call writes what it was asked back into that state. The service hands each
 * opened recorder the same shared state that AddRecorder returned. The test can therefore script
 * and inspect a recorder through that pointer, before and after the code under test opens it.
 * Failures are scripted per step in `failures`; a step with no entry succeeds.
 */
#include "platform/recording/ScriptedRecorder.h"

CScriptedRecorder::CScriptedRecorder(std::shared_ptr<ScriptedRecorderState> recorderState)
    : state(std::move(recorderState))
{
}

// A scripted code of zero or above is returned as it is, but the callers below treat it as
// success, since they test `< 0` or `>= 0`.
int32_t CScriptedRecorder::FailureAt(ScriptedStep step) const
{
    auto found = state->failures.find(step);
    return found == state->failures.end() ? kRecOk : found->second;
}

std::string CScriptedRecorder::GetUniqueId() const
{
    return state->uniqueId;
}

int32_t CScriptedRecorder::GetVolumePathNames(std::vector<std::string>* paths)
{
    int32_t result = FailureAt(ScriptedStep::kVolumePaths);
    if (result < 0) {
        return result;
    }
    *paths = state->volumePaths;
    return kRecOk;
}

std::string CScriptedRecorder::GetProductId() const
{
    return state->productId;
}

// The call and client name are recorded before the failure check, so failed attempts count too.
// Exclusive becomes true only on success.
int32_t CScriptedRecorder::AcquireExclusiveAccess(bool, const std::string& clientName)
{
    ++state->acquireCalls;
    state->lastClientName = clientName;
    int32_t result = FailureAt(ScriptedStep::kAcquire);
    if (result >= 0) {
        state->exclusive = true;
    }
    return result;
}

int32_t CScriptedRecorder::ReleaseExclusiveAccess()
{
    ++state->releaseCalls;
    // Exclusive is cleared even when the release is scripted to fail.
    state->exclusive = false;
    return FailureAt(ScriptedStep::kRelease);
}

int32_t CScriptedRecorder::GetExclusiveAccessOwner(std::string* owner)
{
    int32_t result = FailureAt(ScriptedStep::kOwner);
    *owner = result < 0 ? "" : state->owner;
    return result;
}

int32_t CScriptedRecorder::EjectMedia()
{
    ++state->ejectCalls;
    return FailureAt(ScriptedStep::kEject);
}

int32_t CScriptedRecorder::GetSupportedMediaTypes(std::vector<int32_t>* types)
{
    int32_t result = FailureAt(ScriptedStep::kSupportedTypes);
    // On failure `types` is left as the caller passed it. The owner, media type and free-sector
    // queries write a neutral value instead.
    if (result >= 0) {
        *types = state->supportedTypes;
    }
    return result;
}

int32_t CScriptedRecorder::GetCurrentMediaType(int32_t* mediaType)
{
    int32_t result = FailureAt(ScriptedStep::kMediaType);
    *mediaType = result < 0 ? kMediaUnknown : state->mediaType;
    return result;
}

int32_t CScriptedRecorder::GetFreeSectors(int64_t* sectors)
{
    int32_t result = FailureAt(ScriptedStep::kFreeSectors);
    *sectors = result < 0 ? 0 : state->freeSectors;
    return result;
}

int32_t CScriptedRecorder::GetWriteSpeeds(std::vector<int32_t>* speeds)
{
    int32_t result = FailureAt(ScriptedStep::kSpeeds);
    if (result >= 0) {
        *speeds = state->speeds;
    }
    return result;
}

int32_t CScriptedRecorder::SetWriteSpeed(int32_t sectorsPerSecond)
{
    // Recorded before the failure check, so a refused speed is still visible to the test.
    state->lastSpeed = sectorsPerSecond;
    return FailureAt(ScriptedStep::kSetSpeed);
}

int32_t CScriptedRecorder::WriteStream(const WriteOptions& options, IRecordingStream& stream,
                                       IWriteProgressSink& sink, const std::atomic<bool>& cancel)
{
    // The call is counted and the options copied before the scripted failure, so a failing write
    // still shows what it was given.
    ++state->writeCalls;
    state->lastOptions = options;
    int32_t result = FailureAt(ScriptedStep::kWrite);
    if (result < 0) {
        return result;
    }
    // The cancel flag is read only after each event has been delivered. A cancel set before the
    // call ends the write after event 0, with cancelledAtEvent 0; with no events, the flag is
    // never read.
    for (size_t i = 0; i < state->events.size(); ++i) {
        sink.OnWriteProgress(state->events[i]);
        ++state->eventsRaised;
        if (cancel.load()) {
            state->cancelledAtEvent = static_cast<int>(i);
            return kRecCancelled;
        }
    }
    // Pulls the stream in 64 KiB reads until state->bytesRead reaches the stream's size. A read
    // returning no bytes before then gives kRecStreamShort, and a failing read's code is passed
    // through.
    if (state->readStream) {
        std::vector<uint8_t> buffer(size_t{64} * 1024);
        uint64_t size = stream.GetSize();
        while (state->bytesRead < size) {
            uint32_t count = 0;
            result = stream.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &count);
            if (result < 0) {
                return result;
            }
            if (count == 0) {
                return kRecStreamShort;
            }
            state->bytesRead += count;
        }
    }
    // Reached only when every event and read went through; writeResult lets a test script a
    // failure at the very end.
    return state->writeResult;
}

std::shared_ptr<ScriptedRecorderState>
CScriptedRecorderService::AddRecorder(const std::string& uniqueId)
{
    // The returned state is shared with every recorder later opened for this id.
    auto state = std::make_shared<ScriptedRecorderState>();
    state->uniqueId = uniqueId;
    recorders.push_back(state);
    return state;
}

int32_t CScriptedRecorderService::Start()
{
    ++startCalls;
    return startResult;
}

int32_t CScriptedRecorderService::GetRecorderIds(std::vector<std::string>* ids)
{
    // Cleared first, so a scripted listing failure returns an empty list.
    ids->clear();
    if (listResult < 0) {
        return listResult;
    }
    for (const auto& recorder : recorders) {
        ids->push_back(recorder->uniqueId);
    }
    return kRecOk;
}

int32_t CScriptedRecorderService::OpenRecorder(const std::string& id,
                                               std::unique_ptr<IRecorder>* recorder)
{
    // The output is reset first, so any failure leaves it empty.
    recorder->reset();
    if (openResult < 0) {
        return openResult;
    }
    // When ids repeat, the first recorder added with the id wins.
    for (const auto& state : recorders) {
        if (state->uniqueId == id) {
            *recorder = std::make_unique<CScriptedRecorder>(state);
            return kRecOk;
        }
    }
    return kRecUnknownRecorder;
}
