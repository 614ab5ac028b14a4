#pragma once

#include "platform/recording/Recorder.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

class CDataWriter;

// Receives the data writer's progress events, on the writer's event thread. Calling
// CancelWrite from here ends the write early.
class IDataWriterEvents
{
public:
    virtual ~IDataWriterEvents() = default;
    virtual void Update(CDataWriter& writer, const WriteProgress& progress) = 0;
};

// True when `name` may be given to a recorder as a client name: 1 to 63 characters, each a
// letter, a digit, a space or one of , - . : ; _
bool IsValidClientName(const std::string& name);

// Writes one data stream to a recorder's disc: the data writer the burner drives. Holds the
// choices made before the write (client, speed, closing, verification) and raises the write's
// progress as events on a thread of its own while Write waits.
class CDataWriter
{
public:
    CDataWriter() = default;
    CDataWriter(const CDataWriter&) = delete;
    CDataWriter& operator=(const CDataWriter&) = delete;

    // A recorder can take data when it writes at least one medium type.
    int32_t IsRecorderSupported(IRecorder* recorder, bool* supported);
    int32_t SetRecorder(IRecorder* recorder);
    int32_t SetClientName(const std::string& name);
    int32_t GetSupportedMediaTypes(std::vector<int32_t>* types);
    int32_t GetCurrentPhysicalMediaType(int32_t* mediaType);
    int32_t GetFreeSectorsOnMedia(int32_t* sectors);
    int32_t GetSupportedWriteSpeeds(std::vector<int32_t>* speeds);
    int32_t SetWriteSpeed(int32_t sectorsPerSecond, bool pureCav);
    int32_t SetForceMediaToBeClosed(bool close);
    // 0 none, 1 quick, 2 full: anything above 0 reads the whole image back and compares it.
    int32_t SetVerificationLevel(int32_t level);

    // Connects a receiver of progress events; returns its cookie (never 0).
    uint32_t Advise(IDataWriterEvents* events);
    void Unadvise(uint32_t cookie);

    // Writes `stream` and returns when writing, closing and verifying are over; connected
    // receivers get the progress meanwhile.
    int32_t Write(IRecordingStream* stream);
    // Asks a running write to stop; safe from any thread, including inside Update.
    void CancelWrite();

private:
    IRecorder* recorder = nullptr;
    std::string clientName;
    WriteOptions options;
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> writing{false};
    std::mutex sinkLock; // guards sinks and nextCookie
    std::vector<std::pair<uint32_t, IDataWriterEvents*>> sinks;
    uint32_t nextCookie = 1;
};
