#pragma once

#include "platform/recording/Recorder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace burn {
struct burn_drive;
struct burn_drive_info;
} // namespace burn

// A recorder as the scan found it. The scan's drive objects are freed at once, so nothing is
// held open between operations.
struct ScannedDrive
{
    std::string address;            // "/dev/sr0"
    std::vector<std::string> links; // "/dev/dvdrw" and the like
    std::string vendor;
    std::string product;
    std::string revision;
    std::vector<int> profiles; // every profile the drive knows
};

// One grabbed libburn drive; lives from grab to release, only touched on the service thread
// apart from the unlocked status poll.
struct LibburnWriteObjects;

struct LibburnDrive
{
    burn::burn_drive_info* infos = nullptr;
    burn::burn_drive* drive = nullptr;
    std::string address;
    bool pseudo = false;
    // A cancelled write returns before libburn's write thread has ended; its objects are freed,
    // and the drive released or written again, only once that thread has said farewell.
    LibburnWriteObjects* pending = nullptr;
    uint64_t pendingMark = 0;
};

// How a write is to be laid down on a grabbed drive.
struct LibburnWriteJob
{
    LibburnDrive* drive = nullptr;
    WriteOptions options;
    int speedKBps = 0;            // 0 = fastest
    int64_t capacitySectors = -1; // refused before starting when the stream needs more
};

// libburn, run on one service thread of ours: every libburn call but the status poll goes
// through Call, so the library never sees two of our threads at once. libburn keeps its state
// per process, hence one service per process.
class CLibburnService
{
public:
    static CLibburnService& Instance();
    ~CLibburnService();
    CLibburnService(const CLibburnService&) = delete;
    CLibburnService& operator=(const CLibburnService&) = delete;

    // Starts libburn on the service thread (once); kRecServiceDown when it cannot.
    int32_t Start();

    // Runs `work` on the service thread and returns its result (inline when already there).
    int32_t Call(const std::function<int32_t()>& work);

    int32_t ScanDrives(std::vector<ScannedDrive>* drives);
    // The drive at `address` as the last scan found it, scanning again when it is not known.
    int32_t FindDrive(const std::string& address, ScannedDrive* drive);
    // Grabs `address` (a device path, or "stdio:/path") without loading the tray.
    int32_t Grab(const std::string& address, LibburnDrive** drive);
    // Releases (and ejects, when asked) a drive from Grab. After a cancelled write the release
    // waits on the service thread for libburn's write thread, while the caller goes on.
    void Release(LibburnDrive* drive, bool eject);

    // Drive queries; the drive must be grabbed.
    int32_t QueryMediaType(LibburnDrive* drive, int32_t* mediaType, int* profile);
    int32_t QueryFreeSectors(LibburnDrive* drive, int64_t* sectors);
    int32_t QuerySpeedsKBps(LibburnDrive* drive, std::vector<int>* speeds);

    // Held by the one write a process runs at a time: libburn's message queue is shared.
    std::mutex& WriteLock() { return writeLock; }
    // Waits (bounded) for libburn's write thread to end, then frees what the write used.
    void SettlePendingWrite(LibburnDrive* drive); // service thread only
    void WaitForWriteThread(uint64_t mark);       // service thread only

    // The failure libburn queued since `mark` (a code of ours, with its text remembered), or
    // `fallback` when it queued none.
    int32_t FailureSince(uint64_t mark, int32_t fallback);
    uint64_t MessageMark();

private:
    CLibburnService();
    void ServiceLoop();
    void DrainMessages(); // service thread only
    bool SawMessageSince(uint64_t mark, int code);
    void Post(std::function<void()> work);

    struct Message
    {
        uint64_t sequence;
        int code;
        int severity;
        std::string text;
    };

    std::thread worker;
    std::thread::id workerId;
    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::function<void()>> queue;
    bool stopping = false;

    bool started = false;
    int32_t startResult = kRecOk;

    std::mutex messageLock; // guards messages and nextSequence
    std::vector<Message> messages;
    uint64_t nextSequence = 1;

    std::vector<ScannedDrive> lastScan;
    int grabbedDrives = 0;
    std::mutex writeLock;
};
