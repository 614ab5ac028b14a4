/*
 * Reads a disc from a folder on the host. CFolderDisc holds a descriptor on the root, and every
 * lookup by path goes through OpenFile, which checks the path's form and opens it with OpenBeneath
 * so no step leaves the root. Listing walks the tree through CDiscLister without looking through
 * links, or reads the root alone with readdir. Open clears the non-blocking flag set at open time
 * and hands the descriptor to a CFolderFile. CFd closes any descriptor it still holds, so early
 * returns release theirs.
 */
#include "platform/discread/DiscReader.h"

#include "platform/common/FolderWalker.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace {

// Release hands the descriptor over and leaves -1, so the destructor does not close it.
class CFd
{
public:
    explicit CFd(int value = -1) : fd(value) {}
    ~CFd()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return fd; }
    int Release() { return std::exchange(fd, -1); }

private:
    int fd;
};

class CFolderFile : public IDiscFileReader
{
public:
    explicit CFolderFile(int openFd) : fd(openFd) {}
    // Retries after EINTR; a count of 0 at end of file is returned as success, and a short count
    // is passed on as it is.
    bool Read(uint8_t* buffer, size_t bytes, size_t& got, std::string& error) override
    {
        for (;;) {
            const ssize_t count = read(fd.Get(), buffer, bytes);
            if (count >= 0) {
                got = static_cast<size_t>(count);
                return true;
            }
            if (errno != EINTR) {
                error = std::strerror(errno);
                return false;
            }
        }
    }

private:
    CFd fd;
};

// "a/b" with no empty, "." or ".." part and no leading '/'.
bool IsPlainRelativePath(const std::string& path)
{
    if (path.empty() || path.front() == '/') {
        return false;
    }
    size_t start = 0;
    // Running to start == size makes a trailing slash yield an empty last part: "a/" fails at
    // start 2, as does "a//b".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string_view part(path.data() + start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Opens `path` beneath `root`: the kernel refuses any step (a "..", a link) that leaves it.
int OpenBeneath(int root, const std::string& path)
{
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // RESOLVE_BENEATH refuses absolute paths and any step, ".." or link, that resolves outside the
    // root; links that stay beneath it are followed.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    // Only a kernel without openat2 (ENOSYS) falls back; any other failure returns -1 with that
    // call's errno.
    if (fd >= 0 || errno != ENOSYS) {
        return static_cast<int>(fd);
    }
    // Without openat2, walk the names and follow no link at all.
    int dir = dup(root);
    size_t start = 0;
    // Each step closes its parent; `dir` starts as a duplicate so the root itself is never closed.
    while (dir >= 0) {
        const size_t slash = path.find('/', start);
        // On the last part `slash` is npos, so `slash - start` wraps and substr takes the rest.
        const std::string part = path.substr(start, slash - start);
        const bool last = slash == std::string::npos;
        // O_NOFOLLOW makes any link fail with ELOOP; middle parts must be folders, and the last is
        // opened non-blocking so a FIFO cannot block.
        const int next = openat(dir, part.c_str(),
                                O_RDONLY | O_CLOEXEC | O_NOFOLLOW |
                                    (last ? O_NOCTTY | O_NONBLOCK : O_DIRECTORY));
        // errno is saved across close, since OpenFile reads it to choose its message.
        const int saved = errno;
        close(dir);
        errno = saved;
        if (last) {
            return next;
        }
        dir = next;
        start = slash + 1;
    }
    // Reached when the dup or a middle openat failed, with that call's errno.
    return -1;
}

// Lists the regular files beneath a disc folder; a folder that cannot be read is named in the
// error and the others are still listed.
class CDiscLister : public IFolderVisitor
{
public:
    CDiscLister(std::vector<SDiscFile>& list, std::string& errorText)
        : files(list), error(errorText)
    {
    }

    EWalkNext OnEntry(const SWalkEntry& entry) override
    {
        if (entry.kind == EWalkKind::kFolder) {
            return EWalkNext::kDescend;
        }
        if (entry.kind == EWalkKind::kFile) {
            files.push_back({entry.path, static_cast<uint64_t>(entry.info->st_size)});
        }
        return EWalkNext::kContinue;
    }

    bool OnFolderEnd(const SFolderEnd& end) override
    {
        if (end.how == EFolderEnd::kNotOpened) {
            error = end.path + ": " + std::strerror(end.error);
            ok = false;
        } else if (end.how == EFolderEnd::kNotListed) {
            // A folder that opened but could not be read is named with a trailing '/', e.g. "sub/:
            // Permission denied"; only the last such error is kept.
            error = end.path + (end.path.empty() ? "" : "/") + ": " + std::strerror(end.error);
            ok = false;
        }
        return true;
    }

    bool ok = true;

private:
    std::vector<SDiscFile>& files;
    std::string& error;
};

class CFolderDisc : public IDiscReader
{
public:
    explicit CFolderDisc(int rootFd) : root(rootFd) {}
    std::string GetKind() const override { return "folder"; }
    // Each file has its own descriptor, opened beneath the root's.
    bool ReadsInParallel() const override { return true; }

    bool ListFiles(std::vector<SDiscFile>& files, std::string& error) override
    {
        files.clear();
        CDiscLister lister(files, error);
        // The walk gets a duplicate of the root descriptor; `ok` stays true only if no folder
        // ended unopened or unlisted.
        WalkFolder(dup(root.Get()), std::string(), lister, ListOptions());
        return lister.ok;
    }

    bool ListRootFiles(std::vector<SDiscFile>& files, std::string& error) override
    {
        files.clear();
        // A fresh descriptor for fdopendir, because closedir closes the descriptor it was given
        // and the root must stay open.
        const int fd = openat(root.Get(), ".", O_RDONLY | O_CLOEXEC | O_DIRECTORY);
        DIR* folder = fd >= 0 ? fdopendir(fd) : nullptr;
        if (folder == nullptr) {
            error = std::string("the disc's root: ") + std::strerror(errno);
            if (fd >= 0) {
                close(fd);
            }
            return false;
        }
        // errno is cleared before each readdir, also after a failed fstatat, so a nonzero value
        // after the loop can only come from readdir.
        errno = 0;
        while (const dirent* entry = readdir(folder)) {
            struct stat info
            {
            };
            // AT_SYMLINK_NOFOLLOW keeps a link to a file out of the list; entries that cannot be
            // stat'ed are skipped.
            if (fstatat(dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(info.st_mode)) {
                files.push_back({entry->d_name, static_cast<uint64_t>(info.st_size)});
            }
            errno = 0;
        }
        const int failed = errno;
        closedir(folder);
        if (failed != 0) {
            error = std::string("the disc's root: ") + std::strerror(failed);
            return false;
        }
        return true;
    }

    bool FileSize(const std::string& path, uint64_t& size) override
    {
        std::string error;
        bool missing = false;
        struct stat info
        {
        };
        // FileSize applies the same path and link checks as Open; the descriptor closes on return.
        CFd fd(OpenFile(path, error, missing, info));
        size = fd.Get() >= 0 ? static_cast<uint64_t>(info.st_size) : 0;
        return fd.Get() >= 0;
    }

    bool FileTime(const std::string& path, int64_t& seconds, uint32_t& nanoseconds) override
    {
        std::string error;
        bool missing = false;
        struct stat info
        {
        };
        const CFd fd(OpenFile(path, error, missing, info));
        seconds = info.st_mtim.tv_sec;
        nanoseconds = static_cast<uint32_t>(info.st_mtim.tv_nsec);
        return fd.Get() >= 0;
    }

    std::unique_ptr<IDiscFileReader> Open(const std::string& path, std::string& error,
                                          bool& missing) override
    {
        struct stat info
        {
        };
        CFd fd(OpenFile(path, error, missing, info));
        if (fd.Get() < 0) {
            return nullptr;
        }
        // Opened without waiting (a FIFO would block); reads may wait as usual.
        fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
        // Read-ahead advice only; its result is not checked.
        posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        return std::make_unique<CFolderFile>(fd.Release());
    }

private:
    // The regular file at `path` beneath the root, opened without waiting; -1 with `error` set.
    int OpenFile(const std::string& path, std::string& error, bool& missing, struct stat& info)
    {
        missing = false;
        // Path form is checked before the kernel is asked, so "a/../b" is refused here.
        if (!IsPlainRelativePath(path)) {
            error = "not a path within the disc";
            return -1;
        }
        CFd fd(OpenBeneath(root.Get(), path));
        if (fd.Get() < 0) {
            // `missing` only when nothing is there, ENOTDIR included for a middle part that is a
            // file.
            missing = errno == ENOENT || errno == ENOTDIR;
            // The kernel's words for a step out of the root say nothing of a link.
            error = errno == EXDEV   ? "a link leading out of the disc"
                    : errno == ELOOP ? "a link, which is not followed"
                                     : std::strerror(errno);
            return -1;
        }
        // The opened descriptor itself is checked, so a folder or device found at the path is
        // refused and closed by the CFd.
        if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            error = "not a regular file";
            return -1;
        }
        return fd.Release();
    }

    // A disc holds what is in its folder: no link is looked through, so the walk cannot loop.
    static SWalkOptions ListOptions()
    {
        SWalkOptions options;
        options.lookThroughLinks = false;
        return options;
    }

    CFd root;
};

} // namespace

std::unique_ptr<IDiscReader> OpenFolderDisc(const std::string& path, std::string& error)
{
    // The root is opened by ordinary path lookup; only later lookups are held beneath it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<CFolderDisc>(fd);
}
