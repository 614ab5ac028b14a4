#pragma once

#include <string>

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
