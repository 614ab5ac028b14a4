#pragma once

#include "platform/common/TempCleanup.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>

// An open file descriptor, closed when it goes.
class CFd
{
public:
    explicit CFd(int value = -1) : fd(value) {}
    ~CFd() { Reset(); }
    CFd(CFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    CFd& operator=(CFd&& other) noexcept
    {
        if (this != &other) {
            Reset(std::exchange(other.fd, -1));
        }
        return *this;
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return fd; }
    void Reset(int value = -1);
    int Release() { return std::exchange(fd, -1); }

private:
    int fd;
};

// The folder a restore writes into. Every path is taken beneath it one name at a time, no
// link is followed on the way and missing folders are made, so that no name on a disc and no
// link planted in the folder can lead a write outside it.
class CTargetFolder
{
public:
    // Opens (and makes, when missing) the folder itself, and holds it against a second restore.
    bool Open(const std::string& folder, std::string& error);
    const std::string& Path() const { return path; }

    // The folder that holds `relative`'s last name, made as needed; -1 in the result with the
    // reason when a part is a link, a file, or cannot be made.
    CFd OpenParent(const std::string& relative, bool make, std::string& error) const;

    // Puts what was written on the folder's storage: a file is called restored only then.
    bool Sync(std::string& error) const;

    // Removes what a stopped run left of its temporary files in one folder, once per run.
    void SweepStaleTemps(int folder, const std::string& relativeFolder);

private:
    std::string path;
    CFd root;
    std::set<std::string> swept;
};

// The last name of a relative path, and the part before it ("" at the root).
std::string LastName(const std::string& relative);
std::string ParentPart(const std::string& relative);

// A file being written beneath an open folder under a hidden temporary name, made exclusively;
// Commit renames it to its name. Removed when dropped uncommitted, and on SIGINT, SIGTERM and
// SIGHUP.
class CTempFile
{
public:
    CTempFile() = default;
    ~CTempFile() { Abandon(); }
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;

    // `shownFolder` is the folder's path, for the signal's clean-up.
    bool Create(int folderFd, const std::string& shownFolder, std::string& error);
    int Fd() const { return file.Get(); }
    bool Write(const uint8_t* bytes, size_t count, std::string& error);
    // Sets the modification time the file is to keep.
    bool SetTime(int64_t seconds, uint32_t nanoseconds, std::string& error);
    bool Commit(const std::string& name, std::string& error);
    void Abandon();

private:
    int folder = -1;
    std::string tempName;
    CFd file;
    CTempCleanup cleanup;
};

// The hidden name every temporary file of a restore starts with.
inline constexpr const char* kRestoreTempPrefix = ".mavrel-restore-";
