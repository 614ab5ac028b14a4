/*
 * Gives a restore a folder that it opens once and locks, and beneath which every relative path is
 * walked one name at a time with openat, so no link is followed on the way. A file goes in by this
 * order: OpenParent for the folder that holds it, CTempFile::Create on that descriptor, Write and
 * SetTime, then Commit to rename it to its name or Abandon to remove it. Sync is called before
 * files count as restored. SweepStaleTemps removes temporaries a stopped run left behind, and the
 * folder's lock means no other run can own them. CFd closes each descriptor when it is reset or
 * goes.
 */
#include "spanner/restore/TargetFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// With O_DIRECTORY and O_NOFOLLOW, openat fails with ELOOP on a link and ENOTDIR on a file, which
// is what OpenParent reports as "a link or a file".
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Eight random bytes as sixteen lowercase hex digits, high nibble first: a byte 0xa7 gives "a7".
std::string RandomSuffix()
{
    uint8_t bits[8] = {};
    size_t got = 0;
    // getrandom may fill fewer bytes than asked or be interrupted, so it loops until all eight are
    // filled; EINTR tries again and any other error stops the loop.
    while (got < sizeof bits) {
        const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        if (n < 0 && errno != EINTR) {
            break;
        }
        got += n > 0 ? static_cast<size_t>(n) : 0;
    }
    std::string hex;
    for (const uint8_t byte : bits) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

} // namespace

void CFd::Reset(int value)
{
    if (fd >= 0) {
        close(fd);
    }
    fd = value;
}

// "a/b/c" gives "c"; a name with no slash is returned whole.
std::string LastName(const std::string& relative)
{
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// "a/b/c" gives "a/b"; "c" gives "", meaning the root folder itself.
std::string ParentPart(const std::string& relative)
{
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

bool CTargetFolder::Open(const std::string& folder, std::string& error)
{
    path = folder;
    // Trailing slashes are trimmed but a lone "/" is kept: "/x//" becomes "/x".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    // The folder itself is the user's choice: a link given as FOLDER is followed once.
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        error = std::strerror(errno);
        return false;
    }
    root.Reset(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.Get() < 0) {
        error = std::strerror(errno);
        return false;
    }
    // One restore at a time per folder: then a temporary file found there is a stopped run's.
    if (flock(root.Get(), LOCK_EX | LOCK_NB) != 0) {
        // LOCK_NB makes a second restore fail at once rather than wait; root is closed so a failed
        // Open holds nothing.
        error = errno == EWOULDBLOCK ? "another restore is writing into it" : std::strerror(errno);
        root.Reset();
        return false;
    }
    return true;
}

bool CTargetFolder::Sync(std::string& error) const
{
    // syncfs flushes the whole file system that holds root, which covers every file written
    // beneath it.
    if (syncfs(root.Get()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

void CTargetFolder::SweepStaleTemps(int folder, const std::string& relativeFolder)
{
    // swept holds relative folder paths already done; a false second from insert means this folder
    // was swept earlier in the run.
    if (!swept.insert(relativeFolder).second) {
        return;
    }
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // passed and the caller's folder stays open; a failed duplicate gives a null listing and the
    // sweep returns quietly.
    DIR* listing = fdopendir(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr) {
        return;
    }
    const std::string_view prefix = kRestoreTempPrefix;
    while (const dirent* entry = readdir(listing)) {
        struct stat info
        {
        };
        // Only regular files with the prefix are removed; the stat does not follow links, so a
        // link or folder of that name stays.
        if (std::string_view(entry->d_name).starts_with(prefix) &&
            fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
            unlinkat(folder, entry->d_name, 0);
        }
    }
    closedir(listing);
}

CFd CTargetFolder::OpenParent(const std::string& relative, bool make, std::string& error) const
{
    // The walk starts from a duplicate of root, so resetting `here` at each level never closes
    // root itself.
    CFd here(fcntl(root.Get(), F_DUPFD_CLOEXEC, 0));
    const std::string parent = ParentPart(relative);
    size_t start = 0;
    // Each pass opens one name of the parent part: for "a/b/f" it opens "a" then "b"; after the
    // last name start passes the size and the loop ends. An empty parent returns root's duplicate.
    while (!parent.empty() && start <= parent.size()) {
        size_t end = parent.find('/', start);
        if (end == std::string::npos) {
            end = parent.size();
        }
        const std::string name = parent.substr(start, end - start);
        const std::string shown = parent.substr(0, end);
        // An empty name comes from a leading or doubled slash; with "." and ".." these are refused
        // before any open.
        if (name.empty() || name == "." || name == "..") {
            error = "its name would leave the target folder";
            return CFd();
        }
        int next = openat(here.Get(), name.c_str(), kFolderFlags);
        // Only a missing name is made, and only when `make` is true.
        if (next < 0 && errno == ENOENT && make) {
            // EEXIST is taken as success; the openat below, still with kFolderFlags, decides
            // whether what stands there is a folder.
            if (mkdirat(here.Get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                error = "cannot make the folder " + shown + ": " + std::strerror(errno);
                return CFd();
            }
            next = openat(here.Get(), name.c_str(), kFolderFlags);
        }
        if (next < 0) {
            error = errno == ELOOP || errno == ENOTDIR
                        ? shown + " in the target folder is a link or a file, not a folder"
                        : "cannot open the folder " + shown + ": " + std::strerror(errno);
            return CFd();
        }
        // Moving to the next level closes the descriptor of the one before.
        here.Reset(next);
        start = end + 1;
    }
    return here;
}

bool CTempFile::Create(int folderFd, const std::string& shownFolder, std::string& error)
{
    // Any earlier temporary file of this object is removed first, so one CTempFile can be created
    // again.
    Abandon();
    folder = folderFd;
    // Up to eight random names are tried; only EEXIST leads to another try, any other error ends
    // at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        tempName = kRestoreTempPrefix + RandomSuffix();
        // Watched before it exists: a signal between making and watching would leave it.
        cleanup = CTempCleanup(shownFolder + "/" + tempName);
        // Exclusive: a name that exists, a link too, is never opened.
        const int fd = openat(folder, tempName.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file.Reset(fd);
            return true;
        }
        // Nothing was made under this name, so the signal clean-up must not remove it.
        cleanup.Forget();
        if (errno != EEXIST) {
            break;
        }
    }
    // errno here is the one left by the last failed openat.
    error = std::string("cannot make a temporary file: ") + std::strerror(errno);
    tempName.clear();
    return false;
}

bool CTempFile::Write(const uint8_t* bytes, size_t count, std::string& error)
{
    // write may take fewer bytes than asked; the pointer and count advance by what it took, and
    // EINTR tries again.
    while (count > 0) {
        const ssize_t written = write(file.Get(), bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::string("cannot write: ") + std::strerror(errno);
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

bool CTempFile::SetTime(int64_t seconds, uint32_t nanoseconds, std::string& error)
{
    // The first entry is the access time, left as it is by UTIME_OMIT; the second sets the
    // modification time.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
    if (futimens(file.Get(), times) != 0) {
        error = std::string("cannot set its time: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool CTempFile::Commit(const std::string& name, std::string& error)
{
    if (file.Get() < 0) {
        error = "the file is not open";
        return false;
    }
    // The descriptor is released before close so that a failing close is not followed by a second
    // close in Abandon; close can report errors of earlier writes, so its failure counts as a
    // write failure.
    const int fd = file.Release();
    if (close(fd) != 0) {
        error = std::string("cannot write: ") + std::strerror(errno);
        Abandon();
        return false;
    }
    // A link or file at the name is replaced, never followed; a folder there stays.
    if (renameat(folder, tempName.c_str(), folder, name.c_str()) != 0) {
        error = std::string("cannot put it in place: ") + std::strerror(errno);
        Abandon();
        return false;
    }
    // The temporary name no longer exists after the rename, so neither the signal clean-up nor the
    // destructor's Abandon may unlink anything under it.
    cleanup.Forget();
    tempName.clear();
    return true;
}

void CTempFile::Abandon()
{
    // The folder descriptor is the caller's and is not closed here; only the file is closed and
    // its temporary name unlinked.
    file.Reset();
    if (!tempName.empty()) {
        unlinkat(folder, tempName.c_str(), 0);
        tempName.clear();
    }
    cleanup.Forget();
}
