#pragma once

#include "platform/common/TempCleanup.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// One outside program, started with an argument vector (never through a shell, so no name in
// an argument can change what runs), and polled for its end so the caller's window can go on
// painting. Standard input is /dev/null: nothing we start may sit waiting for a key.
class CProcess
{
public:
    enum class OutputMode
    {
        kInherit, // the child writes where we write
        kCapture, // standard output and error are kept (the last kKeptOutputBytes of them)
    };

    static constexpr size_t kKeptOutputBytes = size_t{256} * 1024;

    CProcess() = default;
    // Waits for a child still running: we never kill what we started, and leave no zombie.
    // Only SIGINT, SIGTERM or SIGHUP ending us is passed on to the child (CChildGuard).
    ~CProcess();
    CProcess(const CProcess&) = delete;
    CProcess& operator=(const CProcess&) = delete;

    // `program` with a '/' is run as named; a bare name is searched on PATH. args[0] is the
    // program's own name as it sees it. Returns false, with the reason in `error`, when the
    // program cannot be started at all.
    bool Start(const std::string& program, const std::vector<std::string>& args, OutputMode mode,
               std::string& error);
    // As Start, with the child's standard output and error on descriptors of the caller's
    // (which stay the caller's to close), for callers that read the two apart.
    bool StartWithOutputTo(const std::string& program, const std::vector<std::string>& args,
                           int outputTo, int errorTo, std::string& error);
    // Reads what output is there and reaps the child when it has ended; waits at most `wait`
    // for something to happen. True while the child runs.
    bool IsRunning(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // Blocks until the child has ended.
    void Wait();

    // Only a normal exit with status 0 is success; a signal or any other status is failure.
    bool Succeeded() const;
    // "exited with status 3", "was ended by signal 9".
    std::string DescribeEnd() const;
    // The status of a normal exit; -1 while running, after a signal or when not started.
    int ExitStatus() const;
    const std::string& Output() const { return output; }
    // The child's process id; -1 before it started.
    pid_t Pid() const { return pid; }

private:
    // -1 for `outputTo` or `errorTo` keeps ours.
    bool Spawn(const std::string& program, const std::vector<std::string>& args, int outputTo,
               int errorTo, std::string& error);
    void ReadOutput(int timeoutMs);
    void CloseOutput();

    pid_t pid = -1;
    CChildGuard childGuard;
    int outputFd = -1;
    bool ended = false;
    int waitStatus = 0;
    std::string output;
};

// Runs a program to its end, for callers that have no window to keep alive.
bool RunProgram(const std::string& program, const std::vector<std::string>& args,
                std::string& output, std::string& error);
