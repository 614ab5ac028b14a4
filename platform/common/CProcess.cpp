/*
 * Runs one child program at a time through posix_spawn or posix_spawnp. Start either lets the
 * child inherit our stdout and stderr or sends both into one pipe, whose read end the object
 * keeps. IsRunning waits on that pipe for output, then reaps the child with a non-blocking waitpid
 * and records its wait status. Wait loops on IsRunning, and ExitStatus, Succeeded and DescribeEnd
 * read the recorded status. The fields pid, ended, waitStatus, outputFd and output are shared by
 * all of these and are reset on each spawn. RunProgram chains these steps for the common case.
 */
#include "platform/common/CProcess.h"

#include "platform/common/TextFormat.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The current environment, passed on unchanged to each child.
extern char** environ;

CProcess::~CProcess()
{
    // A child still running is waited for, so it is reaped before the object goes away.
    if (pid > 0 && !ended) {
        Wait();
    }
    CloseOutput();
}

bool CProcess::Start(const std::string& program, const std::vector<std::string>& args,
                     OutputMode mode, std::string& error)
{
    // Once the previous child has ended, Start may be called again on the same object.
    if (pid > 0 && !ended) {
        error = "a program is already running";
        return false;
    }
    if (mode == OutputMode::kInherit) {
        return Spawn(program, args, -1, -1, error);
    }
    int pipeFds[2] = {-1, -1};
    // Both ends are close-on-exec, so no other child inherits them; the dup2 onto stdout and
    // stderr gives the child its own inheritable copies.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // The write end becomes both stdout and stderr, so the two streams arrive interleaved in one
    // buffer.
    const bool started = Spawn(program, args, pipeFds[1], pipeFds[1], error);
    // The parent's copy of the write end is closed at once; without this the read end would never
    // see end of file.
    close(pipeFds[1]);
    if (!started) {
        close(pipeFds[0]);
        return false;
    }
    outputFd = pipeFds[0];
    return true;
}

// The descriptors stay the caller's; -1 for either leaves that stream inherited.
bool CProcess::StartWithOutputTo(const std::string& program, const std::vector<std::string>& args,
                                 int outputTo, int errorTo, std::string& error)
{
    if (pid > 0 && !ended) {
        error = "a program is already running";
        return false;
    }
    return Spawn(program, args, outputTo, errorTo, error);
}

bool CProcess::Spawn(const std::string& program, const std::vector<std::string>& args, int outputTo,
                     int errorTo, std::string& error)
{
    // Drops any pipe left from an earlier child before the new one starts.
    CloseOutput();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdin is /dev/null, so it cannot read from ours.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputTo >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputTo, STDOUT_FILENO);
    }
    if (errorTo >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errorTo, STDERR_FILENO);
    }

    // The child starts with default signal handling and nothing blocked, whatever we run with.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    // The empty set is stored as the mask before the same variable is filled with the signals to
    // reset, so the order of these calls matters.
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGCHLD);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    // `args` becomes argv as given, so args[0] is the name the child sees; the strings must live
    // until the spawn returns, and they do.
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    // A name without '/' is looked up in PATH; any other is used as given.
    const bool searchPath = program.find('/') == std::string::npos;
    const int result =
        searchPath
            ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
            : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        pid = -1;
        // posix_spawn returns the error number itself rather than setting errno.
        error = std::strerror(result);
        return false;
    }
    // Clears the previous child's status and output for the new one.
    ended = false;
    waitStatus = 0;
    output.clear();
    childGuard = CChildGuard(pid);
    return true;
}

void CProcess::ReadOutput(int timeoutMs)
{
    if (outputFd < 0) {
        return;
    }
    // Waits up to timeoutMs for the first data; with nothing there, it returns without reading.
    pollfd entry{outputFd, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0) {
        return;
    }
    char buffer[16384];
    // Drain what is there now; the pipe must never fill up and stall the child.
    for (;;) {
        const ssize_t got = read(outputFd, buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<size_t>(got));
            // Keeps only the last kKeptOutputBytes, dropping the oldest bytes first.
            if (output.size() > kKeptOutputBytes) {
                output.erase(0, output.size() - kKeptOutputBytes);
            }
            pollfd more{outputFd, POLLIN, 0};
            // Stops as soon as nothing more is readable at once, so the call does not block.
            if (poll(&more, 1, 0) <= 0) {
                return;
            }
            continue;
        }
        // A read interrupted by a signal is retried; 0 or any other error is taken as the end.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of output: the child (and whatever it started) closed its side.
        CloseOutput();
        return;
    }
}

void CProcess::CloseOutput()
{
    if (outputFd >= 0) {
        close(outputFd);
        outputFd = -1;
    }
}

// `wait` is how long to wait for output before checking whether the child ended. The result is
// false from the moment the child has been reaped.
bool CProcess::IsRunning(std::chrono::milliseconds wait)
{
    if (pid <= 0 || ended) {
        return false;
    }
    ReadOutput(static_cast<int>(wait.count()));
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) {
        // Whatever the child wrote just before it ended is still in the pipe.
        while (outputFd >= 0) {
            ReadOutput(0);
            if (outputFd >= 0) {
                pollfd entry{outputFd, POLLIN, 0};
                if (poll(&entry, 1, 0) <= 0) {
                    break; // a grandchild keeps the pipe open: what it writes later is not ours
                }
            }
        }
        CloseOutput();
        childGuard.Forget();
        waitStatus = status;
        ended = true;
        return false;
    }
    // A waitpid failure other than EINTR also ends the child as far as this object is concerned,
    // with status -1, which every status reader treats as unknown.
    if (got < 0 && errno != EINTR) {
        childGuard.Forget();
        waitStatus = -1;
        ended = true;
        CloseOutput();
        return false;
    }
    // With a pipe, the poll in ReadOutput already did the waiting.
    if (outputFd < 0 && wait.count() > 0) {
        // No pipe to wait on: sleep a little so a polling caller does not spin.
        usleep(static_cast<useconds_t>(wait.count()) * 1000);
    }
    return true;
}

// Checks the child every 50 ms until it has been reaped.
void CProcess::Wait()
{
    while (IsRunning(std::chrono::milliseconds(50))) {
    }
}

int CProcess::ExitStatus() const
{
    // Gives -1 while running, when the wait failed, or when a signal ended the child; otherwise
    // the exit code.
    return ended && waitStatus != -1 && WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

bool CProcess::Succeeded() const
{
    return ended && waitStatus != -1 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

// Each phrase reads after a program name, as in RunProgram's message.
std::string CProcess::DescribeEnd() const
{
    if (!ended) {
        return pid > 0 ? "is still running" : "was not started";
    }
    if (waitStatus == -1) {
        return "could not be waited for";
    }
    if (WIFEXITED(waitStatus)) {
        return StrFormat("exited with status %d", WEXITSTATUS(waitStatus));
    }
    if (WIFSIGNALED(waitStatus)) {
        return StrFormat("was ended by signal %d (%s)", WTERMSIG(waitStatus),
                         strsignal(WTERMSIG(waitStatus)));
    }
    return "ended abnormally";
}

// Captures stdout and stderr together. `output` is filled even when the program fails, so the
// caller gets its last words with the error.
bool RunProgram(const std::string& program, const std::vector<std::string>& args,
                std::string& output, std::string& error)
{
    CProcess process;
    if (!process.Start(program, args, CProcess::OutputMode::kCapture, error)) {
        return false;
    }
    process.Wait();
    output = process.Output();
    if (!process.Succeeded()) {
        error = program + " " + process.DescribeEnd();
        return false;
    }
    return true;
}
