/*
 * Keeps fixed global tables of temporary paths and child process ids. Handlers for SIGINT, SIGTERM
 * and SIGHUP use them to end the children and remove the paths before the signal takes its usual
 * course. CTempCleanup and CChildGuard each claim a slot by compare-and-swap on construction, and
 * free it in Forget, in their destructor, or when moved over; a move passes the slot on. The first
 * object of either kind installs the handlers, once. RemoveTempFilesNow runs the same removal
 * without a signal.
 */
#include "platform/common/TempCleanup.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The handler may only touch memory that is never freed: fixed slots, each a path and a state.
constexpr int kSlots = 64;
enum SlotState : int
{
    kFree,
    // A slot that is taken but whose path is still being copied; the handler skips it.
    kFilling,
    kFileSlot,
    kFolderSlot,
};

struct SSlot
{
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};

SSlot gSlots[kSlots];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The actions in place before ours, indexed like kSignals; left zeroed for a signal that was
// ignored.
struct sigaction gPrevious[3];

void RemoveAll()
{
    // Files are unlinked first, so that the folders that held them are empty when rmdir is tried.
    for (SSlot& slot : gSlots) {
        if (slot.state.load() == kFileSlot) {
            unlink(slot.path);
        }
    }
    // Nested folders go in as many rounds as they are deep (never deeper than a few).
    for (int round = 0; round < 4; ++round) {
        for (SSlot& slot : gSlots) {
            if (slot.state.load() == kFolderSlot) {
                // rmdir fails on a folder that still holds something; an inner folder removed in
                // one round lets its parent go in the next.
                rmdir(slot.path);
            }
        }
    }
}

// Children to end with us: their process ids, 0 when free.
constexpr int kChildSlots = 16;
std::atomic<pid_t> gChildren[kChildSlots];

// Passes `signal` on to every child and waits for them to end, so that nothing we started goes
// on writing after we are gone and no file it writes stays behind.
void EndChildren(int signal)
{
    for (std::atomic<pid_t>& child : gChildren) {
        if (const pid_t pid = child.load(); pid > 0) {
            kill(pid, signal);
        }
    }
    for (std::atomic<pid_t>& child : gChildren) {
        const pid_t pid = child.load();
        if (pid <= 0) {
            continue;
        }
        // A child that takes longer than this to stop is not stopping.
        constexpr int kTenthsBeforeKill = 300;
        // Polls every tenth of a second. After 300 polls (about 30 s) SIGKILL is sent, and polling
        // goes on until waitpid reaps the child or fails.
        for (int tenth = 0;; ++tenth) {
            int status = 0;
            const pid_t got = waitpid(pid, &status, WNOHANG);
            // A waitpid error other than EINTR, such as ECHILD when the child was already reaped,
            // ends the wait as well.
            if (got == pid || (got < 0 && errno != EINTR)) {
                break;
            }
            if (tenth == kTenthsBeforeKill) {
                kill(pid, SIGKILL);
            }
            const timespec pause{0, 100'000'000};
            nanosleep(&pause, nullptr);
        }
        child.store(0);
    }
}

void OnSignal(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    EndChildren(signal);
    RemoveAll();
    // errno is restored before any earlier handler runs, so the interrupted code sees its own
    // value.
    errno = savedErrno;
    // An earlier handler is chained to and decides what follows. Without one, the default action
    // is restored and the signal raised again, so the process ends as that signal ends it.
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        if (kSignals[i] != signal) {
            continue;
        }
        const struct sigaction& previous = gPrevious[i];
        if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
        if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal);
            return;
        }
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void InstallHandlers()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            struct sigaction current
            {
            };
            sigaction(kSignals[i], nullptr, &current);
            if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) {
                continue; // run under nohup: the signal does not end us
            }
            gPrevious[i] = current;
            struct sigaction ours
            {
            };
            ours.sa_sigaction = OnSignal;
            // SA_RESTART resumes system calls that the signal interrupts.
            ours.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&ours.sa_mask);
            sigaction(kSignals[i], &ours, nullptr);
        }
    });
}

} // namespace

CTempCleanup::CTempCleanup(const std::string& path, Kind kind)
{
    // A path of PATH_MAX or more, or all 64 slots taken, leaves slot at -1, and the path is then
    // not removed on a signal.
    if (path.size() >= PATH_MAX) {
        return;
    }
    InstallHandlers();
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        // Only one thread can claim a free slot. The path is copied while the slot is kFilling,
        // and the kind is stored last, so the handler only ever reads a whole path.
        if (gSlots[i].state.compare_exchange_strong(expected, kFilling)) {
            std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
            gSlots[i].state.store(kind == Kind::kFile ? kFileSlot : kFolderSlot);
            slot = i;
            return;
        }
    }
}

CTempCleanup::~CTempCleanup()
{
    Forget();
}

CTempCleanup::CTempCleanup(CTempCleanup&& other) noexcept : slot(other.slot)
{
    // The moved-from object gives up its slot, so only one object frees it.
    other.slot = -1;
}

CTempCleanup& CTempCleanup::operator=(CTempCleanup&& other) noexcept
{
    if (this != &other) {
        Forget();
        slot = other.slot;
        other.slot = -1;
    }
    return *this;
}

void CTempCleanup::Forget()
{
    if (slot >= 0) {
        // Only the slot is freed; the path itself is not removed.
        gSlots[slot].state.store(kFree);
        slot = -1;
    }
}

void RemoveTempFilesNow()
{
    RemoveAll();
}

CChildGuard::CChildGuard(pid_t pid)
{
    // A pid of 0 or below is ignored. With all 16 slots taken, the child is not tracked.
    if (pid <= 0) {
        return;
    }
    InstallHandlers();
    for (int i = 0; i < kChildSlots; ++i) {
        pid_t expected = 0;
        if (gChildren[i].compare_exchange_strong(expected, pid)) {
            slot = i;
            return;
        }
    }
}

CChildGuard::~CChildGuard()
{
    Forget();
}

CChildGuard::CChildGuard(CChildGuard&& other) noexcept : slot(other.slot)
{
    other.slot = -1;
}

CChildGuard& CChildGuard::operator=(CChildGuard&& other) noexcept
{
    if (this != &other) {
        Forget();
        slot = other.slot;
        other.slot = -1;
    }
    return *this;
}

void CChildGuard::Forget()
{
    if (slot >= 0) {
        // Once freed, a signal no longer passes on to this child or waits for it.
        gChildren[slot].store(0);
        slot = -1;
    }
}
