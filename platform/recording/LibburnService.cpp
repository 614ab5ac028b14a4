/*
 * Funnels every libburn call through one worker thread owned by a process-wide instance. Call
 * queues work and waits for its result, Post queues work without waiting, and work issued from the
 * worker itself runs inline. After each call, libburn's messages are drained into a bounded,
 * sequence-numbered log; callers take a mark with MessageMark before a call, and on failure
 * FailureSince turns the messages after that mark into a recorder code and text. grabbedDrives
 * counts drives between Grab and Release: while it is nonzero, scans return the last list and
 * burn_finish is skipped.
 */
#include "platform/recording/LibburnService.h"

#include "platform/recording/LibburnSource.h"
#include "platform/recording/MmcProfile.h"

#include <libburn/libburn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

using namespace burn;

namespace {

// libburn message codes for the end of a write thread and for the summary of a failed burn run.
constexpr int kWriteThreadEnded = 0x20178;
constexpr int kBurnRunFailed = 0x2010b;
// Bound on the log: past 2000 entries, the oldest 1000 are dropped.
constexpr size_t kMessagesKept = 2000;
// Longest wait for kWriteThreadEnded before a pending write is settled anyway.
constexpr auto kWriteThreadWait = std::chrono::seconds(5);

int SeverityOf(const char* name)
{
    // Stays 0 if burn_text_to_sev does not set it.
    int number = 0;
    burn_text_to_sev(const_cast<char*>(name), &number, 0);
    return number;
}

} // namespace

CLibburnService& CLibburnService::Instance()
{
    // Constructed on first use; C++ runs that initialisation once even when first calls happen
    // concurrently, and the constructor starts the worker.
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
        // Set under the queue lock so the worker's wait predicate cannot miss it.
        stopping = true;
    }
    queueChanged.notify_all();
    // The worker runs everything already queued before it stops, because it leaves only once the
    // queue is empty.
    worker.join();
}

void CLibburnService::ServiceLoop()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> guard(queueLock);
            // Stopping alone does not end the loop; queued work still runs first.
            queueChanged.wait(guard, [this] { return stopping || !queue.empty(); });
            if (queue.empty()) {
                break;
            }
            work = std::move(queue.front());
            queue.pop_front();
        }
        // Runs outside the lock, so other threads can keep queuing while libburn works.
        work();
    }
    // burn_finish with a drive still grabbed can crash inside libburn; leave it to the exit.
    if (started && startResult == kRecOk && grabbedDrives == 0) {
        burn_finish();
    }
}

int32_t CLibburnService::Call(const std::function<int32_t()>& work)
{
    // From the worker itself, queuing and then waiting would never return, so the work runs in
    // place.
    if (std::this_thread::get_id() == workerId) {
        int32_t result = work();
        DrainMessages();
        return result;
    }
    // work is captured by reference; the reference stays valid because this thread waits on the
    // future until the task has run.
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
    // Blocks until the worker has run the task, message draining included.
    return done.get();
}

int32_t CLibburnService::Start()
{
    return Call([this] {
        // Initialisation is tried once; later calls return the same cached result, a failure
        // included.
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
    // Before a successful start there are no messages to read.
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
        // When the 2001st message arrives, entries 1 to 1000 are dropped and 1001 remain; sequence
        // numbers keep counting, so marks stay comparable.
        if (messages.size() > kMessagesKept) {
            messages.erase(messages.begin(), messages.begin() + kMessagesKept / 2);
        }
    }
}

uint64_t CLibburnService::MessageMark()
{
    // The empty call makes the worker drain the messages queued so far, so each earlier message
    // gets a sequence below the returned mark.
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
        // Only messages from the mark on, at SORRY severity or above, with a nonzero code, are
        // considered.
        if (message.sequence < mark || message.severity < sorry || message.code == 0) {
            continue;
        }
        // libburn ends every failed write with "Burn run failed" at a higher severity than
        // the message that says why; the why is what the user needs.
        bool summary = message.code == kBurnRunFailed;
        bool worstIsSummary = worst && worst->code == kBurnRunFailed;
        // A specific message always replaces a summary; between two of the same kind the higher
        // severity wins, and on a tie the earlier one is kept.
        if (!worst || (worstIsSummary && !summary) ||
            (summary == worstIsSummary && message.severity > worst->severity)) {
            worst = &message;
        }
    }
    // With no qualifying message, the caller's own code is returned.
    if (!worst) {
        return fallback;
    }
    int32_t code = RecCodeFromLibburn(worst->code);
    // The libburn text is stored under the converted code for the caller to show.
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
        // Repeats while burn_drive_scan returns 0; a negative result is reported as kRecFailed.
        while ((scanned = burn_drive_scan(&infos, &count)) == 0) {
        }
        if (scanned < 0) {
            return kRecFailed;
        }
        std::vector<ScannedDrive> found;
        for (unsigned int i = 0; i < count; ++i) {
            ScannedDrive drive;
            char address[BURN_DRIVE_ADR_LEN] = {};
            // Entries whose address cannot be read are skipped.
            if (burn_drive_get_adr(&infos[i], address) <= 0) {
                continue;
            }
            drive.address = address;
            char link[BURN_DRIVE_ADR_LEN] = {};
            // A /dev link is recorded only when one is found and it differs from the address
            // itself.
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
                // At most 64 profiles are kept, the size of the buffer.
                drive.profiles.assign(profiles, profiles + std::min(profileCount, 64));
            }
            found.push_back(std::move(drive));
        }
        burn_drive_info_free(infos);
        // Cached for FindDrive and for scans requested while a drive is grabbed.
        lastScan = std::move(found);
        *drives = lastScan;
        return kRecOk;
    });
    if (result < 0) {
        // A failed scan is reported through the messages libburn logged since the mark.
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
    // The cached scan is read on the worker, where lastScan is written, before any rescan.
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
    // A drive missing from the cache gets one fresh scan, which itself returns the cache while any
    // drive is grabbed.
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
    // Owned by the unique_ptr until success, so a failed grab frees it.
    auto grabbed = std::make_unique<LibburnDrive>();
    result = Call([&] {
        // libburn is given a writable, NUL-terminated copy of the address.
        std::vector<char> name(address.begin(), address.end());
        name.push_back('\0');
        int found = burn_drive_scan_and_grab(&grabbed->infos, name.data(), 0);
        if (found == 1) {
            // Counted on the worker; Release decrements it there too.
            ++grabbedDrives;
            return kRecOk;
        }
        if (grabbed->infos) {
            burn_drive_info_free(grabbed->infos);
            grabbed->infos = nullptr;
        }
        // A result of 0 becomes kRecUnknownRecorder and any other failure kRecFailed, before
        // FailureSince looks for a more precise code.
        return found == 0 ? kRecUnknownRecorder : kRecFailed;
    });
    if (result < 0) {
        return FailureSince(mark, result);
    }
    grabbed->drive = grabbed->infos[0].drive;
    grabbed->address = address;
    // Addresses starting with "stdio:", such as WritePaced's image files, are marked as pseudo
    // drives.
    grabbed->pseudo = address.rfind("stdio:", 0) == 0;
    *drive = grabbed.release();
    return kRecOk;
}

void CLibburnService::Release(LibburnDrive* drive, bool eject)
{
    if (!drive) {
        return;
    }
    // Runs on the worker: settles any pending write, releases the drive, frees libburn's records
    // and deletes the wrapper, so the pointer is invalid once this has run.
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
        // Posted, not waited for, so the caller returns before a settle of up to five seconds
        // runs.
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
        // A failed profile query is reported as profile 0.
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
        // Sectors are the byte figure divided by 2048; a disc matching neither case below stays at
        // 0.
        int profile = 0;
        char name[80] = {};
        burn_disc_get_profile(drive->drive, &profile, name);
        enum burn_disc_status status = burn_disc_get_status(drive->drive);
        // An appendable write-once disc cannot take a new image: it is laid out from sector 0.
        if (IsOverwritableProfile(profile) &&
            (status == BURN_DISC_BLANK || status == BURN_DISC_APPENDABLE ||
             status == BURN_DISC_FULL)) {
            burn_write_opts* options = burn_write_opts_new(drive->drive);
            // Measured from byte 0, so a full or appendable overwritable disc still reports its
            // whole space.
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
        // A missing list is not an error; the result is an empty list.
        if (burn_drive_get_speedlist(drive->drive, &list) <= 0 || !list) {
            return kRecOk;
        }
        int profile = 0;
        char name[80] = {};
        burn_disc_get_profile(drive->drive, &profile, name);
        for (burn_speed_descriptor* item = list; item; item = item->next) {
            // Entries with no positive write speed, or whose source field is 3, are skipped.
            if (item->write_speed <= 0 || item->source == 3) {
                continue;
            }
            // When both the entry and the loaded disc name a profile, only matching entries count.
            if (item->profile_loaded > 0 && profile > 0 && item->profile_loaded != profile) {
                continue;
            }
            // Each figure is listed once.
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
    // Polls every 10 ms, draining messages itself, until kWriteThreadEnded appears after the mark
    // or five seconds pass; both cases return the same way.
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
    // With nothing pending, the drive can be released at once.
    if (!drive->pending) {
        return;
    }
    WaitForWriteThread(drive->pendingMark);
    // Deleted after the wait even if the end message never came.
    delete drive->pending;
    drive->pending = nullptr;
}
