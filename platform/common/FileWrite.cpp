/*
 * Writes an output file, either straight into an existing non-regular target or through a
 * temporary file that is renamed over the target. Open picks the way and prepares the file, and
 * Write loops until every byte is taken. Commit then finishes; on any failure it calls Abandon,
 * which closes and unlinks the temporary file. A CTempCleanup registered for the temporary path
 * lets a signal remove that file too. Commit drops it once the rename has succeeded.
 */
#include "platform/common/FileWrite.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The umask can only be read by setting it, so it is set and put back once and the result cached;
// a umask of 027 gives 0640.
mode_t CreationMode()
{
    static mode_t mode = 0666;
    static std::once_flag read;
    std::call_once(read, [] {
        const mode_t mask = umask(022);
        umask(mask);
        mode = 0666 & ~mask;
    });
    return mode;
}

// A link is taken as naming a pipe or device only when root or we made it: /dev/stdout is
// root's, while another user's link in a shared folder must not aim our writes at a device.
bool WriteDirectly(const std::string& path)
{
    struct stat link
    {
    };
    if (lstat(path.c_str(), &link) != 0) {
        return false;
    }
    if (S_ISLNK(link.st_mode) && link.st_uid != 0 && link.st_uid != geteuid()) {
        return false;
    }
    struct stat target
    {
    };
    // A missing target, a folder and a regular file all go through the temporary file.
    return stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode);
}

} // namespace

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

COutputFile::~COutputFile()
{
    Abandon();
}

bool COutputFile::Open(const std::string& target, std::string& error)
{
    Abandon();
    targetPath = target;
    direct = WriteDirectly(target);
    if (direct) {
        fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        return true;
    }
    // With no '/' in the target, rfind gives npos, npos + 1 wraps to 0, and the whole target is
    // the name.
    const std::string name = target.substr(target.rfind('/') + 1);
    // For "out/list.txt" the pattern is "out/.list.txt.tmp-XXXXXX"; the same folder keeps the
    // rename on one file system.
    std::string pattern = FolderOf(target) + "." + name + ".tmp-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkostemp creates with O_EXCL: a name that exists, a link too, is never opened.
    fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    tempPath = buffer.data();
    // From here on a signal removes the partial file.
    cleanup = CTempCleanup(tempPath);
    // The temporary file is private; the result gets the mode a new file would have, or keeps
    // the old file's.
    struct stat old
    {
    };
    // The mask 07777 keeps the old file's permission, setuid, setgid and sticky bits.
    const mode_t mode = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)
                            ? (old.st_mode & 07777)
                            : CreationMode();
    if (fchmod(fd, mode) != 0) {
        error = std::strerror(errno);
        Abandon();
        return false;
    }
    return true;
}

bool COutputFile::Write(std::string_view bytes, std::string& error)
{
    while (!bytes.empty()) {
        // write may take fewer bytes than asked; the rest goes on the next turn.
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::strerror(errno);
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool COutputFile::Commit(std::string& error)
{
    if (fd < 0) {
        error = "the file is not open";
        return false;
    }
    if (direct) {
        // Written directly, there is nothing to rename; close can still report a late write error.
        const bool closed = close(fd) == 0;
        fd = -1;
        if (!closed) {
            error = std::strerror(errno);
        }
        return closed;
    }
    // The bytes are flushed before the name is pointed at them.
    if (fsync(fd) != 0 || close(fd) != 0) {
        error = std::strerror(errno);
        fd = -1;
        Abandon();
        return false;
    }
    fd = -1;
    if (std::rename(tempPath.c_str(), targetPath.c_str()) != 0) {
        error = std::strerror(errno);
        Abandon();
        return false;
    }
    // The slot is freed before tempPath is cleared, so a signal never unlinks a name that the
    // target now holds.
    cleanup.Forget();
    tempPath.clear();
    return true;
}

void COutputFile::Abandon()
{
    // A second call does nothing: fd is already -1 and tempPath is empty.
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
    if (!tempPath.empty()) {
        unlink(tempPath.c_str());
        tempPath.clear();
    }
    cleanup.Forget();
}

bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& error)
{
    COutputFile file;
    // && stops at the first failure, and the destructor then abandons the temporary file.
    return file.Open(path, error) && file.Write(bytes, error) && file.Commit(error);
}
