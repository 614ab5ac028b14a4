#include "platform/recording/LibburnService.h"

#include "platform/recording/ChunkHash.h"
#include "platform/recording/LibburnSource.h"
#include "platform/recording/MmcProfile.h"

#include <cmath>
#include <libburn/libburn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>

using namespace burn;

namespace {

constexpr int kWriteThreadEnded = 0x20178;
constexpr int kBurnRunFailed = 0x2010b;
constexpr int kFifoChunks = 2048; // 4 MiB of 2048-byte chunks between the stream and libburn
constexpr size_t kMessagesKept = 2000;
constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr auto kWriteThreadWait = std::chrono::seconds(5);

// Overwritable media take a new image from sector 0 whatever they hold.
bool IsOverwritableProfile(int profile)
{
    return profile == kProfileDvdRam || profile == kProfileDvdDashRwRestricted ||
           profile == kProfileDvdPlusRw || profile == kProfileDvdPlusRwDualLayer ||
           profile == kProfileBdRe;
}

int SeverityOf(const char* name)
{
    int number = 0;
    burn_text_to_sev(const_cast<char*>(name), &number, 0);
    return number;
}

int32_t Seconds(std::chrono::steady_clock::duration span)
{
    return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

} // namespace

CLibburnService& CLibburnService::Instance()
{
    static CLibburnService service;
    return service;
}

CLibburnService::CLibburnService()
{
    worker = std::thread([this] { ServiceLoop(); });
    workerId = worker.get_id();
}

CLibburnService::~CLibburnService()
{
    {
        std::lock_guard<std::mutex> guard(queueLock);
        stopping = true;
    }
    queueChanged.notify_all();
    worker.join();
}

void CLibburnService::ServiceLoop()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> guard(queueLock);
            queueChanged.wait(guard, [this] { return stopping || !queue.empty(); });
            if (queue.empty()) {
                break;
            }
            work = std::move(queue.front());
            queue.pop_front();
        }
        work();
    }
    // burn_finish with a drive still grabbed can crash inside libburn; leave it to the exit.
    if (started && startResult == kRecOk && grabbedDrives == 0) {
        burn_finish();
    }
}

int32_t CLibburnService::Call(const std::function<int32_t()>& work)
{
    if (std::this_thread::get_id() == workerId) {
        int32_t result = work();
        DrainMessages();
        return result;
    }
    std::packaged_task<int32_t()> task([this, &work] {
        int32_t result = work();
        DrainMessages();
        return result;
    });
    std::future<int32_t> done = task.get_future();
    {
        std::lock_guard<std::mutex> guard(queueLock);
        queue.emplace_back([&task] { task(); });
    }
    queueChanged.notify_one();
    return done.get();
}

int32_t CLibburnService::Start()
{
    return Call([this] {
        if (!started) {
            started = true;
            if (burn_initialize() != 1) {
                startResult = kRecServiceDown;
            } else {
                // Everything goes to our queue and nothing to stderr: failures become codes
                // and texts that the caller shows.
                burn_msgs_set_severities(const_cast<char*>("ALL"), const_cast<char*>("NEVER"),
                                         const_cast<char*>("korvex: "));
                burn_allow_drive_role_4(1);
            }
        }
        return startResult;
    });
}

void CLibburnService::DrainMessages()
{
    if (!started || startResult != kRecOk) {
        return;
    }
    for (;;) {
        int code = 0;
        int osErrno = 0;
        char text[BURN_MSGS_MESSAGE_LEN + 1] = {};
        char severity[81] = {};
        if (burn_msgs_obtain(const_cast<char*>("ALL"), &code, text, &osErrno, severity) != 1) {
            break;
        }
        std::string message = text;
        if (osErrno != 0) {
            message += std::string(" (") + std::strerror(osErrno) + ")";
        }
        std::lock_guard<std::mutex> guard(messageLock);
        messages.push_back(Message{nextSequence++, code, SeverityOf(severity), message});
        if (messages.size() > kMessagesKept) {
            messages.erase(messages.begin(), messages.begin() + kMessagesKept / 2);
        }
    }
}

uint64_t CLibburnService::MessageMark()
{
    Call([] { return kRecOk; }); // takes in whatever is queued by now
    std::lock_guard<std::mutex> guard(messageLock);
    return nextSequence;
}

bool CLibburnService::SawMessageSince(uint64_t mark, int code)
{
    std::lock_guard<std::mutex> guard(messageLock);
    return std::any_of(messages.begin(), messages.end(), [&](const Message& message) {
        return message.sequence >= mark && message.code == code;
    });
}

int32_t CLibburnService::FailureSince(uint64_t mark, int32_t fallback)
{
    Call([] { return kRecOk; });
    int sorry = SeverityOf("SORRY");
    std::lock_guard<std::mutex> guard(messageLock);
    const Message* worst = nullptr;
    for (const Message& message : messages) {
        if (message.sequence < mark || message.severity < sorry || message.code == 0) {
            continue;
        }
        // libburn ends every failed write with "Burn run failed" at a higher severity than
        // the message that says why; the why is what the user needs.
        bool summary = message.code == kBurnRunFailed;
        bool worstIsSummary = worst && worst->code == kBurnRunFailed;
        if (!worst || (worstIsSummary && !summary) ||
            (summary == worstIsSummary && message.severity > worst->severity)) {
            worst = &message;
        }
    }
    if (!worst) {
        return fallback;
    }
    int32_t code = RecCodeFromLibburn(worst->code);
    RememberLibburnText(code, worst->text);
    return code;
}

int32_t CLibburnService::ScanDrives(std::vector<ScannedDrive>* drives)
{
    int32_t result = Start();
    if (result < 0) {
        return result;
    }
    uint64_t mark = MessageMark();
    result = Call([this, drives] {
        // libburn refuses to scan while any drive object exists; the last scan stands then.
        if (grabbedDrives > 0) {
            *drives = lastScan;
            return kRecOk;
        }
        burn_drive_info* infos = nullptr;
        unsigned int count = 0;
        int scanned = 0;
        while ((scanned = burn_drive_scan(&infos, &count)) == 0) {
        }
        if (scanned < 0) {
            return kRecFailed;
        }
        std::vector<ScannedDrive> found;
        for (unsigned int i = 0; i < count; ++i) {
            ScannedDrive drive;
            char address[BURN_DRIVE_ADR_LEN] = {};
            if (burn_drive_get_adr(&infos[i], address) <= 0) {
                continue;
            }
            drive.address = address;
            char link[BURN_DRIVE_ADR_LEN] = {};
            if (burn_lookup_device_link(address, link, const_cast<char*>("/dev"), nullptr, 0, 0) >
                    0 &&
                std::strcmp(link, address) != 0) {
                drive.links.push_back(link);
            }
            drive.vendor = infos[i].vendor;
            drive.product = infos[i].product;
            drive.revision = infos[i].revision;
            int profileCount = 0;
            int profiles[64] = {};
            char current[64] = {};
            if (burn_drive_get_all_profiles(infos[i].drive, &profileCount, profiles, current) > 0) {
                drive.profiles.assign(profiles, profiles + std::min(profileCount, 64));
            }
            found.push_back(std::move(drive));
        }
        burn_drive_info_free(infos);
        lastScan = std::move(found);
        *drives = lastScan;
        return kRecOk;
    });
    if (result < 0) {
        return FailureSince(mark, result);
    }
    return kRecOk;
}

int32_t CLibburnService::FindDrive(const std::string& address, ScannedDrive* drive)
{
    int32_t result = Start();
    if (result < 0) {
        return result;
    }
    bool known = Call([&] {
                     for (const ScannedDrive& scanned : lastScan) {
                         if (scanned.address == address) {
                             *drive = scanned;
                             return 1;
                         }
                     }
                     return 0;
                 }) == 1;
    if (known) {
        return kRecOk;
    }
    std::vector<ScannedDrive> drives;
    result = ScanDrives(&drives);
    if (result < 0) {
        return result;
    }
    for (const ScannedDrive& scanned : drives) {
        if (scanned.address == address) {
            *drive = scanned;
            return kRecOk;
        }
    }
    return kRecUnknownRecorder;
}

int32_t CLibburnService::Grab(const std::string& address, LibburnDrive** drive)
{
    *drive = nullptr;
    int32_t result = Start();
    if (result < 0) {
        return result;
    }
    uint64_t mark = MessageMark();
    auto grabbed = std::make_unique<LibburnDrive>();
    result = Call([&] {
        std::vector<char> name(address.begin(), address.end());
        name.push_back('\0');
        int found = burn_drive_scan_and_grab(&grabbed->infos, name.data(), 0);
        if (found == 1) {
            ++grabbedDrives;
            return kRecOk;
        }
        if (grabbed->infos) {
            burn_drive_info_free(grabbed->infos);
            grabbed->infos = nullptr;
        }
        return found == 0 ? kRecUnknownRecorder : kRecFailed;
    });
    if (result < 0) {
        return FailureSince(mark, result);
    }
    grabbed->drive = grabbed->infos[0].drive;
    grabbed->address = address;
    grabbed->pseudo = address.rfind("stdio:", 0) == 0;
    *drive = grabbed.release();
    return kRecOk;
}

void CLibburnService::Release(LibburnDrive* drive, bool eject)
{
    if (!drive) {
        return;
    }
    auto release = [this, drive, eject] {
        SettlePendingWrite(drive);
        burn_drive_release(drive->drive, eject ? 1 : 0);
        burn_drive_info_free(drive->infos);
        --grabbedDrives;
        delete drive;
        return kRecOk;
    };
    // After a cancel the caller goes on at once; anything it asks of libburn next queues
    // behind this release.
    bool pending = Call([drive] { return drive->pending ? 1 : 0; }) == 1;
    if (pending) {
        Post([release] { release(); });
    } else {
        Call(release);
    }
}

int32_t CLibburnService::QueryMediaType(LibburnDrive* drive, int32_t* mediaType, int* profile)
{
    return Call([&] {
        int number = 0;
        char name[80] = {};
        if (burn_disc_get_profile(drive->drive, &number, name) != 1) {
            number = 0;
        }
        *profile = number;
        *mediaType = MediaTypeFromProfile(number);
        return kRecOk;
    });
}

int32_t CLibburnService::QueryFreeSectors(LibburnDrive* drive, int64_t* sectors)
{
    return Call([&] {
        *sectors = 0;
        int profile = 0;
        char name[80] = {};
        burn_disc_get_profile(drive->drive, &profile, name);
        enum burn_disc_status status = burn_disc_get_status(drive->drive);
        // An appendable write-once disc cannot take a new image: it is laid out from sector 0.
        if (IsOverwritableProfile(profile) &&
            (status == BURN_DISC_BLANK || status == BURN_DISC_APPENDABLE ||
             status == BURN_DISC_FULL)) {
            burn_write_opts* options = burn_write_opts_new(drive->drive);
            burn_write_opts_set_start_byte(options, 0);
            *sectors = burn_disc_available_space(drive->drive, options) / 2048;
            burn_write_opts_free(options);
        } else if (status == BURN_DISC_BLANK) {
            *sectors = burn_disc_available_space(drive->drive, nullptr) / 2048;
        }
        return kRecOk;
    });
}

int32_t CLibburnService::QuerySpeedsKBps(LibburnDrive* drive, std::vector<int>* speeds)
{
    return Call([&] {
        speeds->clear();
        burn_speed_descriptor* list = nullptr;
        if (burn_drive_get_speedlist(drive->drive, &list) <= 0 || !list) {
            return kRecOk;
        }
        int profile = 0;
        char name[80] = {};
        burn_disc_get_profile(drive->drive, &profile, name);
        for (burn_speed_descriptor* item = list; item; item = item->next) {
            if (item->write_speed <= 0 || item->source == 3) {
                continue;
            }
            if (item->profile_loaded > 0 && profile > 0 && item->profile_loaded != profile) {
                continue;
            }
            if (std::find(speeds->begin(), speeds->end(), item->write_speed) == speeds->end()) {
                speeds->push_back(item->write_speed);
            }
        }
        burn_drive_free_speedlist(&list);
        // Slowest first, as the image recorders list them: the last entry, which the burner
        // selects, is then the fastest.
        std::sort(speeds->begin(), speeds->end());
        return kRecOk;
    });
}

struct LibburnWriteObjects
{
    LibburnSourceState* state = nullptr; // freed by libburn through the source's free_data
    burn_source* source = nullptr;
    burn_source* fifo = nullptr;
    burn_track* track = nullptr;
    burn_session* session = nullptr;
    burn_disc* disc = nullptr;
    burn_write_opts* options = nullptr;

    // Service thread only; the order keeps libburn calling free_data.
    ~LibburnWriteObjects()
    {
        if (track) {
            burn_track_free(track);
        }
        if (session) {
            burn_session_free(session);
        }
        if (disc) {
            burn_disc_free(disc);
        }
        if (options) {
            burn_write_opts_free(options);
        }
        if (fifo) {
            burn_source_free(fifo);
        }
        if (source) {
            burn_source_free(source);
        } else {
            delete state;
        }
    }
};

void CLibburnService::Post(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> guard(queueLock);
        queue.emplace_back(std::move(work));
    }
    queueChanged.notify_one();
}

void CLibburnService::WaitForWriteThread(uint64_t mark)
{
    auto waitUntil = std::chrono::steady_clock::now() + kWriteThreadWait;
    for (;;) {
        DrainMessages();
        if (SawMessageSince(mark, kWriteThreadEnded) ||
            std::chrono::steady_clock::now() >= waitUntil) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void CLibburnService::SettlePendingWrite(LibburnDrive* drive)
{
    if (!drive->pending) {
        return;
    }
    WaitForWriteThread(drive->pendingMark);
    delete drive->pending;
    drive->pending = nullptr;
}

// What the steps of one write share.
struct LibburnWriteRun
{
    LibburnWriteRun(const LibburnWriteJob& writeJob, IWriteProgressSink& progressSink,
                    const std::atomic<bool>& cancelFlag)
        : job(writeJob), drive(writeJob.drive), sink(progressSink), cancel(cancelFlag)
    {
    }

    // Shows `action`; false once the caller has cancelled.
    bool Report(int32_t action)
    {
        progress.action = action;
        sink.OnWriteProgress(progress);
        return !cancel.load();
    }

    const LibburnWriteJob& job;
    LibburnDrive* drive;
    IWriteProgressSink& sink;
    const std::atomic<bool>& cancel;
    uint64_t size = 0;
    int32_t sectors = 0;
    std::unique_ptr<LibburnWriteObjects> objects;
    LibburnSourceState* state = nullptr; // owned by `objects`, then by libburn
    uint64_t mark = 0;                   // libburn's messages from here on are this write's
    WriteProgress progress;
    std::chrono::steady_clock::time_point start;
};

namespace {

// The image's sector count, or why the write is refused before it starts.
int32_t CountWriteSectors(const LibburnWriteJob& job, uint64_t size, int32_t* sectors)
{
    if (size == 0) {
        return kRecStreamEmpty;
    }
    uint64_t count = (size + 2047) / 2048;
    if (count > 0x7FFFFFF0u ||
        (job.capacitySectors >= 0 && count > static_cast<uint64_t>(job.capacitySectors))) {
        return kRecImageTooLarge;
    }
    *sectors = static_cast<int32_t>(count);
    return kRecOk;
}

// Source, FIFO, track, session and disc: one track of the whole stream. Service thread only.
int32_t BuildDisc(LibburnWriteObjects& o)
{
    o.source = NewLibburnSource(o.state);
    if (!o.source) {
        return kRecFailed;
    }
    o.fifo = burn_fifo_source_new(o.source, 2048, kFifoChunks, 0);
    if (!o.fifo) {
        return kRecFailed;
    }
    o.track = burn_track_create();
    burn_track_define_data(o.track, 0, 0, 0, BURN_MODE1);
    if (burn_track_set_source(o.track, o.fifo) != BURN_SOURCE_OK) {
        return kRecFailed;
    }
    o.session = burn_session_create();
    burn_session_add_track(o.session, o.track, BURN_POS_END);
    o.disc = burn_disc_create();
    burn_disc_add_session(o.disc, o.session, BURN_POS_END);
    return kRecOk;
}

// Sets the write options for the medium in the drive and starts libburn's write thread.
// Service thread only.
int32_t StartBurn(LibburnWriteObjects& o, LibburnDrive* drive, const LibburnWriteJob& job)
{
    enum burn_disc_status status = burn_disc_get_status(drive->drive);
    if (status == BURN_DISC_EMPTY || status == BURN_DISC_UNREADY) {
        return kRecNoMedia;
    }
    o.options = burn_write_opts_new(drive->drive);
    burn_write_opts_set_underrun_proof(o.options, 1);
    burn_write_opts_set_multi(o.options, job.options.closeMedia ? 0 : 1);
    // No fsync every 16 MiB: progress stays smooth and a cancel is seen at once; one fsync
    // at the end still makes the image durable before we call it written.
    burn_write_opts_set_stdio_fsync(o.options, 1);
    int profile = 0;
    char name[80] = {};
    burn_disc_get_profile(drive->drive, &profile, name);
    if (IsOverwritableProfile(profile)) {
        burn_write_opts_set_start_byte(o.options, 0);
    }
    burn_drive_set_speed(drive->drive, 0, job.speedKBps);
    char reasons[BURN_REASONS_LEN] = {};
    if (burn_write_opts_auto_write_type(o.options, o.disc, reasons, 0) == BURN_WRITE_NONE) {
        return kRecMediaNotWritable;
    }
    burn_disc_write(o.options, o.disc);
    return kRecOk;
}

// Fills the progress from one status sample of a running write.
void SampleProgress(LibburnWriteRun& run, int32_t written)
{
    WriteProgress& progress = run.progress;
    auto elapsed = std::chrono::steady_clock::now() - run.start;
    progress.elapsedTime = Seconds(elapsed);
    if (written > 0) {
        double perSector = std::chrono::duration<double>(elapsed).count() / written;
        progress.remainingTime =
            static_cast<int32_t>(std::lround(perSector * (run.sectors - written)));
    }
    progress.totalTime = progress.elapsedTime + progress.remainingTime;
    progress.startLba = 0;
    progress.lastWrittenLba = written;
    progress.lastReadLba = static_cast<int32_t>(
        std::min<uint64_t>(run.state->delivered.load() / 2048, static_cast<uint64_t>(run.sectors)));
    int fifoSize = 0;
    int fifoFree = 0;
    char* fifoStatus = nullptr;
    if (burn_fifo_inquire_status(run.objects->fifo, &fifoSize, &fifoFree, &fifoStatus) >= 0) {
        progress.totalSystemBuffer = fifoSize;
        progress.freeSystemBuffer = fifoFree;
        progress.usedSystemBuffer = fifoSize - fifoFree;
    }
}

// The last samples of a finished write read 0; the sink sees the whole count once. False
// when the caller cancelled meanwhile.
bool ReportWholeWrite(LibburnWriteRun& run)
{
    WriteProgress& progress = run.progress;
    progress.lastWrittenLba = run.sectors;
    progress.lastReadLba = run.sectors;
    progress.remainingTime = 0;
    progress.elapsedTime = Seconds(std::chrono::steady_clock::now() - run.start);
    progress.totalTime = progress.elapsedTime;
    progress.usedSystemBuffer = 0;
    progress.freeSystemBuffer = progress.totalSystemBuffer;
    return run.Report(kActionWriting) && run.Report(kActionFinalizing);
}

} // namespace

int32_t CLibburnService::Write(const LibburnWriteJob& job, IRecordingStream& stream,
                               IWriteProgressSink& sink, const std::atomic<bool>& cancel)
{
    std::lock_guard<std::mutex> oneWrite(writeLock);
    LibburnWriteRun run(job, sink, cancel);
    if (!run.drive) {
        return kRecNoRecorder;
    }
    run.size = stream.GetSize();
    int32_t result = CountWriteSectors(job, run.size, &run.sectors);
    if (result < 0) {
        return result;
    }
    Call([&] {
        SettlePendingWrite(run.drive);
        return kRecOk;
    });
    if (!run.Report(kActionValidating) || !run.Report(kActionInitializing)) {
        return kRecCancelled;
    }

    CChunkHasher hasher;
    result = StartWrite(run, stream, job.options.verify ? &hasher : nullptr);
    if (result < 0) {
        return result;
    }
    PollWrite(run);
    run.state->Detach();
    if (cancel.load()) {
        return LeaveCancelledWrite(run);
    }
    result = CollectWriteResult(run);
    if (result < 0) {
        return result;
    }
    if (!ReportWholeWrite(run)) {
        return kRecCancelled;
    }

    if (job.options.verify) {
        hasher.Finish();
        result = VerifyWrite(run.drive, hasher.GetHashes(),
                             static_cast<uint64_t>(run.sectors) * 2048, sink, cancel, run.progress);
        if (result < 0) {
            return result;
        }
    }
    run.Report(kActionCompleted);
    return kRecOk;
}

int32_t CLibburnService::StartWrite(LibburnWriteRun& run, IRecordingStream& stream,
                                    CChunkHasher* hasher)
{
    run.objects = std::make_unique<LibburnWriteObjects>();
    run.state = new LibburnSourceState;
    run.objects->state = run.state;
    run.state->stream = &stream;
    run.state->size = run.size;
    run.state->paddedSize = static_cast<uint64_t>(run.sectors) * 2048;
    run.state->hasher = hasher;

    run.mark = MessageMark();
    int32_t result = Call([&] {
        int32_t built = BuildDisc(*run.objects);
        return built < 0 ? built : StartBurn(*run.objects, run.drive, run.job);
    });
    if (result >= 0) {
        return kRecOk;
    }
    run.state->Detach();
    result = FailureSince(run.mark, result);
    Call([&] {
        run.objects.reset();
        return kRecOk;
    });
    return result;
}

void CLibburnService::PollWrite(LibburnWriteRun& run)
{
    run.start = std::chrono::steady_clock::now();
    bool cancelSent = false;
    auto sendCancel = [&] {
        Call([&] {
            burn_drive_cancel(run.drive->drive);
            return kRecOk;
        });
        cancelSent = true;
    };
    int32_t written = 0;
    run.progress.sectorCount = run.sectors;
    // The poll runs here, on the writer's event thread: burn_drive_get_status is an unlocked
    // copy and the FIFO inquiry only reads counters, so neither needs the service thread.
    for (;;) {
        // Once cancelled, look often: the caller is waiting for the end.
        std::this_thread::sleep_for(cancelSent ? std::chrono::milliseconds(10) : kPollInterval);
        if (!cancelSent && (run.cancel.load() || run.state->failed || run.state->ended)) {
            sendCancel();
        }
        burn_progress now{};
        enum burn_drive_status status = burn_drive_get_status(run.drive->drive, &now);
        if (status == BURN_DRIVE_IDLE) {
            break;
        }
        if (cancelSent) {
            continue;
        }
        if (now.sectors > 0) {
            written = std::max(written, std::min(now.sector, run.sectors));
        }
        SampleProgress(run, written);
        bool closing = status == BURN_DRIVE_CLOSING_TRACK || status == BURN_DRIVE_CLOSING_SESSION ||
                       status == BURN_DRIVE_WRITING_LEADOUT;
        if (!run.Report(closing ? kActionFinalizing : kActionWriting)) {
            sendCancel();
        }
    }
}

int32_t CLibburnService::LeaveCancelledWrite(LibburnWriteRun& run)
{
    // libburn's write thread lingers ~0.5 s after a cancel; the caller need not wait for it.
    // The drive's release (or next write) does, on the service thread.
    Call([&] {
        run.drive->pending = run.objects.release();
        run.drive->pendingMark = run.mark;
        return kRecOk;
    });
    return kRecCancelled;
}

int32_t CLibburnService::CollectWriteResult(LibburnWriteRun& run)
{
    // The drive goes idle before libburn's write thread has ended; releasing or writing again
    // in that window crashes libburn. Its failure messages also come in that window.
    bool failed = false;
    bool ended = false;
    int32_t streamError = kRecOk;
    uint64_t delivered = 0;
    bool wroteWell = Call([&] {
                         WaitForWriteThread(run.mark);
                         failed = run.state->failed;
                         ended = run.state->ended;
                         streamError = run.state->streamError;
                         delivered = run.state->delivered;
                         run.objects.reset(); // frees the source, and with it the state
                         run.state = nullptr;
                         return burn_drive_wrote_well(run.drive->drive) ? 1 : 0;
                     }) == 1;

    if (failed) {
        return streamError < 0 ? streamError : kRecStreamFailed;
    }
    if (ended || (wroteWell && delivered != run.size)) {
        return kRecStreamShort;
    }
    if (!wroteWell) {
        return FailureSince(run.mark, kRecFailed);
    }
    return kRecOk;
}

int32_t CLibburnService::VerifyWrite(LibburnDrive* drive, const std::vector<SChunkDigest>& hashes,
                                     uint64_t bytes, IWriteProgressSink& sink,
                                     const std::atomic<bool>& cancel, WriteProgress progress)
{
    constexpr size_t kReadBytes = 32 * CChunkHasher::kChunkBytes; // 1 MiB per service call
    std::vector<char> buffer(kReadBytes);
    uint64_t mark = MessageMark();
    Call([&] {
        burn_drive_re_assess(drive->drive, 0);
        return kRecOk;
    });
    auto lastEvent = std::chrono::steady_clock::time_point{};
    size_t chunk = 0;
    for (uint64_t offset = 0; offset < bytes; offset += kReadBytes) {
        auto now = std::chrono::steady_clock::now();
        if (now - lastEvent >= kPollInterval) {
            lastEvent = now;
            progress.action = kActionVerifying;
            sink.OnWriteProgress(progress);
        }
        if (cancel.load()) {
            return kRecCancelled;
        }
        off_t want = static_cast<off_t>(std::min<uint64_t>(kReadBytes, bytes - offset));
        off_t got = 0;
        int read = Call([&] {
            return burn_read_data(drive->drive, static_cast<off_t>(offset), buffer.data(), want,
                                  &got, 0);
        });
        if (read <= 0 || got != want) {
            return FailureSince(mark, kRecVerifyReadFailed);
        }
        for (off_t at = 0; at < want; at += CChunkHasher::kChunkBytes, ++chunk) {
            size_t piece = std::min<size_t>(CChunkHasher::kChunkBytes, want - at);
            if (chunk >= hashes.size() ||
                CChunkHasher::HashChunk(reinterpret_cast<uint8_t*>(buffer.data()) + at, piece) !=
                    hashes[chunk]) {
                return kRecVerifyMismatch;
            }
        }
    }
    return chunk == hashes.size() ? kRecOk : kRecVerifyMismatch;
}
