#pragma once

#include <string>
#include <sys/types.h>

// Temporary files and folders that SIGINT, SIGTERM or SIGHUP must not leave behind. While a
// CTempCleanup lives, its path is removed when one of these signals ends the program; the
// signal then takes its usual course (a handler that was there before still runs, and an
// ignored signal stays ignored). Folders are removed after files, and only when empty.
class CTempCleanup
{
public:
    enum class Kind
    {
        kFile,
        kFolder,
    };

    CTempCleanup() = default;
    explicit CTempCleanup(const std::string& path, Kind kind = Kind::kFile);
    ~CTempCleanup();
    CTempCleanup(CTempCleanup&& other) noexcept;
    CTempCleanup& operator=(CTempCleanup&& other) noexcept;
    CTempCleanup(const CTempCleanup&) = delete;
    CTempCleanup& operator=(const CTempCleanup&) = delete;

    // Stops watching the path (it was renamed into place or removed); the file stays.
    void Forget();

private:
    int slot = -1;
};

// Removes every path registered now. Safe in a signal handler, for programs that take the
// signals themselves and end the process.
void RemoveTempFilesNow();

// A child process that SIGINT, SIGTERM or SIGHUP must not leave running: while a CChildGuard
// lives, such a signal is passed on to the child and the child waited for (killed after a
// while), before the temporary files go and the signal takes its course.
class CChildGuard
{
public:
    CChildGuard() = default;
    explicit CChildGuard(pid_t pid);
    ~CChildGuard();
    CChildGuard(CChildGuard&& other) noexcept;
    CChildGuard& operator=(CChildGuard&& other) noexcept;
    CChildGuard(const CChildGuard&) = delete;
    CChildGuard& operator=(const CChildGuard&) = delete;

    // The child has been reaped: it is no longer ours to signal.
    void Forget();

private:
    int slot = -1;
};
