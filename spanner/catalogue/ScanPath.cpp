#include "spanner/catalogue/ScanPath.h"

#include "platform/common/FolderWalker.h"
#include "platform/common/TextFormat.h"
#include "spanner/host/ISpannerHost.h"

#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int64_t NanosecondsOf(const struct timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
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

// Records what the walk of one dropped folder finds. A file costs one stat and one string for its
// record.
class CFolderScanner : public IFolderVisitor
{
public:
    CFolderScanner(std::vector<FileRecord>& records, ISpannerHost& spannerHost,
                   ScanProblems& scanProblems)
        : files(records), host(spannerHost), problems(scanProblems)
    {
    }

    // Takes ownership of fd.
    void ScanFolder(int fd, const std::string& path)
    {
        recordsBefore.push_back(files.size());
        SWalkOptions options;
        options.useEntryTypes = true;
        options.detectLoops = true;
        WalkFolder(fd, path, *this, options);
    }

    void RecordFile(const std::string& path, const struct stat& st, std::string_view prefix)
    {
        files.push_back(FileRecord{CPathText(path, paths), st.st_size + kFileAllowanceBytes,
                                   NanosecondsOf(st.st_ctim), NanosecondsOf(st.st_mtim)});
        host.SetStatus(prefix);
    }

    EWalkNext OnEntry(const SWalkEntry& entry) override
    {
        const std::string& path = entry.path;
        switch (entry.kind) {
        case EWalkKind::kFile:
        case EWalkKind::kLinkToFile:
            TakeFile(entry);
            break;
        case EWalkKind::kFolder:
            recordsBefore.push_back(files.size());
            return EWalkNext::kDescend;
        case EWalkKind::kLinkToFolder:
            problems.skipped.push_back(path + " (link to a folder, not followed)");
            break;
        case EWalkKind::kLinkToSpecial:
            problems.skipped.push_back(path + " (link to a " + KindOf(entry.info->st_mode) + ")");
            break;
        case EWalkKind::kBrokenLink:
            problems.skipped.push_back(path + " (broken link)");
            break;
        case EWalkKind::kSpecial:
            problems.skipped.push_back(path + " (" + KindOf(entry.info->st_mode) + ")");
            break;
        case EWalkKind::kLink:
        case EWalkKind::kNotFound:
            problems.unreadable.push_back(path);
            break;
        }
        return EWalkNext::kContinue;
    }

    bool OnFolderEnd(const SFolderEnd& end) override
    {
        const size_t before = recordsBefore.back();
        recordsBefore.pop_back();
        switch (end.how) {
        case EFolderEnd::kLoop:
            problems.skipped.push_back(end.path + " (folder reached again inside itself)");
            break;
        case EFolderEnd::kNotOpened:
        case EFolderEnd::kNotListed:
            RecordEmptyFolder(end.path);
            problems.unreadable.push_back(end.path);
            break;
        case EFolderEnd::kListed:
            if (end.error != 0) {
                problems.unreadable.push_back(end.path);
            }
            // A folder with nothing recorded beneath it still has to exist on the disc.
            if (files.size() == before) {
                RecordEmptyFolder(end.path);
            }
            break;
        }
        return true;
    }

private:
    // A file that cannot be read would fail its disk when written: it is named instead. Its
    // owner's read bit decides for its owner, so only other files cost a second call.
    void TakeFile(const SWalkEntry& entry)
    {
        const bool ownReadable =
            entry.info->st_uid == ownUser && (entry.info->st_mode & S_IRUSR) != 0;
        if (!ownReadable && faccessat(entry.folderFd, entry.name, R_OK, AT_EACCESS) != 0) {
            problems.unreadable.push_back(entry.path);
            return;
        }
        RecordFile(entry.path, *entry.info, std::string_view(entry.path.data(), entry.nameOffset));
    }

    void RecordEmptyFolder(const std::string& path)
    {
        files.push_back(FileRecord{CPathText(path, paths), kFileAllowanceBytes, 0, 0, true});
    }

    std::vector<FileRecord>& files;
    ISpannerHost& host;
    ScanProblems& problems;
    std::vector<size_t> recordsBefore; // per folder being walked
    const uid_t ownUser = geteuid();
    CPathArena paths; // the records' paths, made together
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
            files.push_back(FileRecord{path, kFileAllowanceBytes, 0, 0, true});
            problems.unreadable.push_back(path);
            return;
        }
        scanner.ScanFolder(fd, path);
        // The records stay for as long as the source does: their growth room would not.
        if (files.capacity() - files.size() > files.size() / 8) {
            files.shrink_to_fit();
        }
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

std::string FormatFileLine(std::string_view path, int64_t length)
{
    if (length <= 1048576) {
        return std::string(path) + StrFormat("\t%10.0f K", static_cast<double>(length) / 1024.0);
    }
    return std::string(path) + StrFormat("\t%9.1f M", static_cast<double>(length) / 1048576.0);
}
