/*
 * Fronts an IRecorder: setters check and store options and the client name, queries reset their
 * out-values and forward to the recorder, and Write runs one recording at a time, passing progress
 * to every sink registered with Advise. `sinkLock` guards the sink list, and `writing` makes a
 * second Write, or a SetRecorder during one, return busy.
 */
#include "platform/recording/DataWriter.h"

#include <algorithm>
#include <climits>
#include <thread>

bool IsValidClientName(const std::string& name)
{
    // One to 63 characters, each a letter, a digit, or one of space , - . : ; _.
    if (name.empty() || name.size() > 63) {
        return false;
    }
    for (char c : name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == ' ' || c == ',' || c == '-' || c == '.' || c == ':' || c == ';' ||
                       c == '_';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

int32_t CDataWriter::IsRecorderSupported(IRecorder* candidate, bool* supported)
{
    *supported = false;
    if (!candidate) {
        return kRecBadArgument;
    }
    std::vector<int32_t> types;
    int32_t result = candidate->GetSupportedMediaTypes(&types);
    *supported = result >= 0 && !types.empty();
    return result;
}

int32_t CDataWriter::SetRecorder(IRecorder* newRecorder)
{
    if (!newRecorder) {
        return kRecBadArgument;
    }
    if (writing) {
        return kRecWriteBusy;
    }
    recorder = newRecorder;
    return kRecOk;
}

int32_t CDataWriter::SetClientName(const std::string& name)
{
    if (!IsValidClientName(name)) {
        return kRecBadClientName;
    }
    clientName = name;
    return kRecOk;
}

int32_t CDataWriter::GetSupportedMediaTypes(std::vector<int32_t>* types)
{
    types->clear();
    return recorder ? recorder->GetSupportedMediaTypes(types) : kRecNoRecorder;
}

int32_t CDataWriter::GetCurrentPhysicalMediaType(int32_t* mediaType)
{
    *mediaType = kMediaUnknown;
    return recorder ? recorder->GetCurrentMediaType(mediaType) : kRecNoRecorder;
}

int32_t CDataWriter::GetFreeSectorsOnMedia(int32_t* sectors)
{
    *sectors = 0;
    if (!recorder) {
        return kRecNoRecorder;
    }
    int64_t count = 0;
    int32_t result = recorder->GetFreeSectors(&count);
    if (result >= 0) {
        *sectors = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(count, 0), INT_MAX));
    }
    return result;
}

int32_t CDataWriter::GetSupportedWriteSpeeds(std::vector<int32_t>* speeds)
{
    speeds->clear();
    return recorder ? recorder->GetWriteSpeeds(speeds) : kRecNoRecorder;
}

int32_t CDataWriter::SetWriteSpeed(int32_t sectorsPerSecond, bool)
{
    if (!recorder) {
        return kRecNoRecorder;
    }
    // A drive picks the nearest speed it can do; a negative one is nonsense.
    if (sectorsPerSecond < 0) {
        return kRecBadSpeed;
    }
    return recorder->SetWriteSpeed(sectorsPerSecond);
}

int32_t CDataWriter::SetForceMediaToBeClosed(bool close)
{
    options.closeMedia = close;
    return kRecOk;
}

int32_t CDataWriter::SetVerificationLevel(int32_t level)
{
    if (level < 0 || level > 2) {
        return kRecBadArgument;
    }
    // Levels 1 and 2 both just turn verification on.
    options.verify = level > 0;
    return kRecOk;
}

void CDataWriter::CancelWrite()
{
    cancelRequested = true;
}

uint32_t CDataWriter::Advise(IDataWriterEvents* events)
{
    std::lock_guard<std::mutex> guard(sinkLock);
    // Cookies come from a counter; Unadvise with an unknown cookie removes nothing.
    uint32_t cookie = nextCookie++;
    sinks.emplace_back(cookie, events);
    return cookie;
}

void CDataWriter::Unadvise(uint32_t cookie)
{
    std::lock_guard<std::mutex> guard(sinkLock);
    std::erase_if(sinks, [cookie](const auto& sink) { return sink.first == cookie; });
}

int32_t CDataWriter::Write(IRecordingStream* stream)
{
    if (!recorder) {
        return kRecNoRecorder;
    }
    if (!stream) {
        return kRecBadArgument;
    }
    // The exchange claims the writer in one step, so a concurrent second Write returns busy.
    if (writing.exchange(true)) {
        return kRecWriteBusy;
    }
    // Reset so an earlier CancelWrite does not stop this recording.
    cancelRequested = false;

    struct Forwarder : IWriteProgressSink
    {
        CDataWriter* writer;
        void OnWriteProgress(const WriteProgress& progress) override
        {
            std::vector<std::pair<uint32_t, IDataWriterEvents*>> receivers;
            {
                std::lock_guard<std::mutex> guard(writer->sinkLock);
                // The list is copied under the lock and called outside it, so a sink may Advise or
                // Unadvise from Update; a sink removed during an event still gets that event.
                receivers = writer->sinks;
            }
            for (const auto& receiver : receivers) {
                receiver.second->Update(*writer, progress);
            }
        }
    } forwarder;
    forwarder.writer = this;

    WriteOptions writeOptions = options;
    // The recorder gets a copy of the options with the current client name.
    writeOptions.clientName = clientName;
    int32_t result = kRecFailed;
    // The events arrive on this thread, never on the caller's: a caller that answers events
    // by messages to its own thread must not be the one that waits.
    std::thread eventThread(
        [&] { result = recorder->WriteStream(writeOptions, *stream, forwarder, cancelRequested); });
    // The caller waits here until the recorder returns; `result` is set inside the thread.
    eventThread.join();
    // Cleared only after the recorder has returned, so the next Write may start.
    writing = false;
    return result;
}
