#include "spanner/catalogue/ScanPath.h"

#include "platform/common/TextFormat.h"
#include "spanner/host/ISpannerHost.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

int64_t ChangeTimeOf(const struct stat& st)
{
    return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

const char* KindOf(mode_t mode)
{
    if (S_ISFIFO(mode)) {
        return "named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "device";
    }
    return "special file";
}

// Walks one dropped folder. The path of the folder being listed lives in one shared buffer, so a
// file costs one stat and one string for its record.
class CFolderScanner
{
public:
    CFolderScanner(std::vector<FileRecord>& records, ISpannerHost& spannerHost,
                   ScanProblems& scanProblems)
        : files(records), host(spannerHost), problems(scanProblems)
    {
    }

    // Takes ownership of fd; pathBuf holds the folder's path.
    void ScanFolder(int fd, std::string& pathBuf)
    {
        struct stat self
        {
        };
        if (fstat(fd, &self) == 0) {
            for (const auto& [dev, ino] : ancestors) {
                if (dev == self.st_dev && ino == self.st_ino) {
                    close(fd);
                    problems.skipped.push_back(pathBuf + " (folder reached again inside itself)");
                    return;
                }
            }
        }
        DIR* dir = fdopendir(fd);
        if (dir == nullptr) {
            close(fd);
            RecordEmptyFolder(pathBuf);
            problems.unreadable.push_back(pathBuf);
            return;
        }
        ancestors.emplace_back(self.st_dev, self.st_ino);
        const size_t recordsBefore = files.size();
        const size_t folderLength = pathBuf.size();
        if (pathBuf.empty() || pathBuf.back() != '/') {
            pathBuf.push_back('/');
        }
        const size_t prefixLength = pathBuf.size();

        errno = 0;
        while (const dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                continue;
            }
            pathBuf.append(name);
            TakeEntry(dirfd(dir), name, entry->d_type, pathBuf, prefixLength);
            pathBuf.resize(prefixLength);
            errno = 0;
        }
        const bool listingFailed = errno != 0;
        closedir(dir);
        ancestors.pop_back();
        pathBuf.resize(folderLength);

        if (listingFailed) {
            problems.unreadable.push_back(pathBuf);
        }
        // A folder with nothing recorded beneath it still has to exist on the disc.
        if (files.size() == recordsBefore) {
            RecordEmptyFolder(pathBuf);
        }
    }

    void RecordFile(const std::string& path, const struct stat& st, std::string_view prefix)
    {
        files.push_back(FileRecord{path, st.st_size + kFileAllowanceBytes, ChangeTimeOf(st)});
        host.SetStatus(prefix);
    }

private:
    void TakeEntry(int dirFd, const char* name, unsigned char type, std::string& pathBuf,
                   size_t prefixLength)
    {
        const std::string_view prefix(pathBuf.data(), prefixLength);
        struct stat st;
        if (type == DT_UNKNOWN || type == DT_REG) {
            if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                problems.unreadable.push_back(pathBuf);
                return;
            }
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                   : S_ISLNK(st.st_mode) ? DT_LNK
                                         : DT_UNKNOWN;
            if (type == DT_REG) {
                TakeFile(dirFd, name, st, pathBuf, prefix);
                return;
            }
        }
        if (type == DT_DIR) {
            const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                RecordEmptyFolder(pathBuf);
                problems.unreadable.push_back(pathBuf);
                return;
            }
            ScanFolder(fd, pathBuf);
            return;
        }
        if (type == DT_LNK) {
            if (fstatat(dirFd, name, &st, 0) != 0) {
                problems.skipped.push_back(pathBuf + " (broken link)");
            } else if (S_ISREG(st.st_mode)) {
                TakeFile(dirFd, name, st, pathBuf, prefix);
            } else if (S_ISDIR(st.st_mode)) {
                problems.skipped.push_back(pathBuf + " (link to a folder, not followed)");
            } else {
                problems.skipped.push_back(pathBuf + " (link to a " + KindOf(st.st_mode) + ")");
            }
            return;
        }
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            problems.unreadable.push_back(pathBuf);
            return;
        }
        problems.skipped.push_back(pathBuf + " (" + KindOf(st.st_mode) + ")");
    }

    // A file that cannot be read would fail its disk when written: it is named instead.
    void TakeFile(int dirFd, const char* name, const struct stat& st, const std::string& path,
                  std::string_view prefix)
    {
        if (faccessat(dirFd, name, R_OK, AT_EACCESS) != 0) {
            problems.unreadable.push_back(path);
            return;
        }
        RecordFile(path, st, prefix);
    }

    void RecordEmptyFolder(const std::string& path)
    {
        files.push_back(FileRecord{path, kFileAllowanceBytes, 0, true});
    }

    std::vector<FileRecord>& files;
    ISpannerHost& host;
    ScanProblems& problems;
    std::vector<std::pair<dev_t, ino_t>> ancestors;
};

} // namespace

std::string ParentPrefix(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void ScanPath(const std::string& path, std::vector<FileRecord>& files, ISpannerHost& host,
              ScanProblems& problems)
{
    struct stat st;
    // The dropped path itself is followed when it is a link: the user chose it by name, and the
    // folders beneath are still never reached through links.
    if (stat(path.c_str(), &st) != 0) {
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            problems.skipped.push_back(path + " (broken link)");
        } else {
            problems.unreadable.push_back(path);
        }
        return;
    }
    CFolderScanner scanner(files, host, problems);
    if (S_ISDIR(st.st_mode)) {
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            files.push_back(FileRecord{path, kFileAllowanceBytes, 0, true});
            problems.unreadable.push_back(path);
            return;
        }
        std::string pathBuf = path;
        scanner.ScanFolder(fd, pathBuf);
    } else if (S_ISREG(st.st_mode)) {
        if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
            problems.unreadable.push_back(path);
            return;
        }
        scanner.RecordFile(path, st, ParentPrefix(path));
    } else {
        problems.skipped.push_back(path + " (" + KindOf(st.st_mode) + ")");
    }
}

std::string ScanProblems::Describe() const
{
    std::string text;
    if (!unreadable.empty()) {
        text = "These paths could not be read, so what they hold is missing from the list:";
        for (const std::string& path : unreadable) {
            text += '\n';
            text += path;
        }
    }
    if (!skipped.empty()) {
        if (!text.empty()) {
            text += "\n\n";
        }
        text += "These were left out because they are not regular files or folders:";
        for (const std::string& path : skipped) {
            text += '\n';
            text += path;
        }
    }
    return text;
}

std::string FormatFileLine(const std::string& path, int64_t length)
{
    if (length <= 1048576) {
        return StrFormat("%s\t%10.0f K", path.c_str(), static_cast<double>(length) / 1024.0);
    }
    return StrFormat("%s\t%9.1f M", path.c_str(), static_cast<double>(length) / 1048576.0);
}
