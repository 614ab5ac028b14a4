#pragma once

#include "platform/common/TempCleanup.h"

#include <string>
#include <string_view>

// One output file being written. A target that exists and is not a regular file (a pipe, a
// device, /dev/stdout) is written into directly. Otherwise the bytes go to a temporary file
// made in the target's folder with a random name, exclusively and without following links,
// and Commit() renames it over the target: a reader never sees a file cut short, the old file
// stays as it was on failure, and no link planted at a fixed name is followed. The temporary
// file is removed when the object ends uncommitted and on SIGINT, SIGTERM and SIGHUP.
class COutputFile
{
public:
    COutputFile() = default;
    ~COutputFile();
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    bool Open(const std::string& target, std::string& error);
    int Fd() const { return fd; }
    // The name the bytes go to, for messages: the temporary file, or the target itself.
    const std::string& WritePath() const { return direct ? targetPath : tempPath; }
    bool Write(std::string_view bytes, std::string& error);
    // Makes the file the target; false with the reason when it could not.
    bool Commit(std::string& error);
    // Removes the temporary file (nothing happens to a target written directly).
    void Abandon();

private:
    int fd = -1;
    bool direct = false;
    std::string targetPath;
    std::string tempPath;
    CTempCleanup cleanup;
};

// Writes `bytes` as the whole file through COutputFile; on failure `error` says why and the
// target is as it was.
bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& error);

// The folder part of a path with its closing '/' ("./" when there is none).
std::string FolderOf(const std::string& path);
