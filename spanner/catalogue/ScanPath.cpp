#include "spanner/catalogue/ScanPath.h"

#include "platform/common/FolderWalker.h"
#include "platform/common/TextFormat.h"
#include "spanner/host/ISpannerHost.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <thread>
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

// What one thread found in one folder handed to it, beneath it included unless handed on: the
// records and problems in walk order, and where each folder handed on fits in between.
struct SScanPiece
{
    struct SHandedOn
    {
        size_t files;      // records before it
        size_t unreadable; // problems before it
        size_t skipped;
        size_t piece; // its own piece
    };
    std::vector<FileRecord> files;
    ScanProblems problems;
    std::vector<SHandedOn> handedOn;
};

class CScanShare;

// Records what the walk of one dropped folder finds. A file costs one stat and one string for its
// record. With a share, folders are handed to its threads while they have too little to do.
class CFolderScanner : public IFolderVisitor
{
public:
    CFolderScanner(SScanPiece& scanPiece, ISpannerHost* spannerHost, CPathArena& pathArena,
                   CScanShare* scanShare)
        : piece(&scanPiece), host(spannerHost), paths(pathArena), share(scanShare)
    {
    }

    // Takes ownership of fd.
    void ScanFolder(int fd, const std::string& path, FolderChain ancestors = {})
    {
        recordsBefore.push_back(Made());
        SWalkOptions options;
        options.useEntryTypes = true;
        options.detectLoops = true;
        WalkFolder(fd, path, *this, options, std::move(ancestors));
    }

    void SetPiece(SScanPiece& scanPiece) { piece = &scanPiece; }

    void RecordFile(const std::string& path, const struct stat& st, std::string_view prefix)
    {
        piece->files.push_back(FileRecord{CPathText(path, paths), st.st_size + kFileAllowanceBytes,
                                          NanosecondsOf(st.st_ctim), NanosecondsOf(st.st_mtim)});
        if (host != nullptr) {
            host->SetStatus(prefix);
        }
    }

    EWalkNext OnEntry(const SWalkEntry& entry) override;
    bool OnFolderEnd(const SFolderEnd& end) override;
    bool OnHandOver(const SFolderHandOver& handOver) override;

private:
    // Records made here plus folders handed on, which always make at least one: a folder is
    // empty when this does not grow while it is walked.
    size_t Made() const { return piece->files.size() + piece->handedOn.size(); }

    // A file that cannot be read would fail its disk when written: it is named instead. Its
    // owner's read bit decides for its owner, so only other files cost a second call.
    void TakeFile(const SWalkEntry& entry)
    {
        const bool ownReadable =
            entry.info->st_uid == ownUser && (entry.info->st_mode & S_IRUSR) != 0;
        if (!ownReadable && faccessat(entry.folderFd, entry.name, R_OK, AT_EACCESS) != 0) {
            piece->problems.unreadable.push_back(entry.path);
            return;
        }
        RecordFile(entry.path, *entry.info, std::string_view(entry.path.data(), entry.nameOffset));
    }

    void RecordEmptyFolder(const std::string& path)
    {
        piece->files.push_back(FileRecord{CPathText(path, paths), kFileAllowanceBytes, 0, 0, true});
    }

    SScanPiece* piece;
    ISpannerHost* host; // only on the thread that owns it
    CPathArena& paths;  // the records' paths, made together
    CScanShare* share;
    std::vector<size_t> recordsBefore; // per folder being walked
    const uid_t ownUser = geteuid();
};

// The folders waiting for a thread, and every piece found so far. The calling thread walks too,
// so a tree without subfolders never starts one; more threads start at the first hand-over.
class CScanShare
{
public:
    explicit CScanShare(unsigned threadCount) : threads(threadCount) {}
    CScanShare(const CScanShare&) = delete;
    CScanShare& operator=(const CScanShare&) = delete;

    ~CScanShare()
    {
        for (std::thread& worker : workers) {
            worker.join();
        }
    }

    // Few enough folders wait that handing one on keeps every thread busy.
    bool Wants() const { return waiting.load(std::memory_order_relaxed) < size_t{2} * threads; }

    SScanPiece& Root() { return pieces.front(); }
    bool HandedOn() const { return pieces.size() > 1; }

    // Takes `fd`; returns the new piece's index.
    size_t Add(int fd, const std::string& path, const FolderChain& ancestors)
    {
        std::lock_guard lock(mutex);
        pieces.emplace_back();
        tasks.push_back(STask{fd, path, ancestors, pieces.size() - 1});
        waiting.store(tasks.size(), std::memory_order_relaxed);
        ++unfinished;
        if (workers.size() + 1 < threads) {
            workers.emplace_back([this] { Work(nullptr); });
        }
        wake.notify_one();
        return pieces.size() - 1;
    }

    // The calling thread's share of the walk, once its own folder is done; returns when every
    // folder is.
    void Work(ISpannerHost* host)
    {
        CPathArena arena;
        SScanPiece scratch;
        CFolderScanner scanner(scratch, host, arena, this);
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return !tasks.empty() || unfinished == 0; });
            if (tasks.empty()) {
                wake.notify_all();
                return;
            }
            STask task = std::move(tasks.back());
            tasks.pop_back();
            waiting.store(tasks.size(), std::memory_order_relaxed);
            SScanPiece& target = pieces[task.piece]; // a deque's elements stay put
            lock.unlock();
            scanner.SetPiece(target);
            scanner.ScanFolder(task.fd, task.path, std::move(task.ancestors));
            lock.lock();
            if (--unfinished == 0) {
                wake.notify_all();
            }
        }
    }

    // Appends every piece in walk order, letting go of each once it is copied.
    void Join(std::vector<FileRecord>& files, ScanProblems& problems)
    {
        if (files.empty() && pieces.size() == 1) {
            files = std::move(pieces.front().files);
        }
        size_t total = files.size();
        for (const SScanPiece& each : pieces) {
            total += each.files.size();
        }
        files.reserve(total);
        JoinPiece(0, files, problems);
    }

private:
    struct STask
    {
        int fd;
        std::string path;
        FolderChain ancestors;
        size_t piece;
    };

    template <typename T>
    static void MoveRange(std::vector<T>& from, size_t begin, size_t end, std::vector<T>& to)
    {
        to.insert(to.end(), std::make_move_iterator(from.begin() + static_cast<ptrdiff_t>(begin)),
                  std::make_move_iterator(from.begin() + static_cast<ptrdiff_t>(end)));
    }

    void JoinPiece(size_t index, std::vector<FileRecord>& files, ScanProblems& problems)
    {
        SScanPiece& piece = pieces[index];
        size_t file = 0;
        size_t unreadable = 0;
        size_t skipped = 0;
        for (const SScanPiece::SHandedOn& on : piece.handedOn) {
            MoveRange(piece.files, file, on.files, files);
            MoveRange(piece.problems.unreadable, unreadable, on.unreadable, problems.unreadable);
            MoveRange(piece.problems.skipped, skipped, on.skipped, problems.skipped);
            file = on.files;
            unreadable = on.unreadable;
            skipped = on.skipped;
            JoinPiece(on.piece, files, problems);
        }
        MoveRange(piece.files, file, piece.files.size(), files);
        MoveRange(piece.problems.unreadable, unreadable, piece.problems.unreadable.size(),
                  problems.unreadable);
        MoveRange(piece.problems.skipped, skipped, piece.problems.skipped.size(), problems.skipped);
        piece = SScanPiece();
    }

    const unsigned threads;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<STask> tasks;
    std::atomic<size_t> waiting{0};
    size_t unfinished = 0; // handed on and not yet walked to the end
    std::deque<SScanPiece> pieces{1};
    std::vector<std::thread> workers;
};

EWalkNext CFolderScanner::OnEntry(const SWalkEntry& entry)
{
    const std::string& path = entry.path;
    ScanProblems& problems = piece->problems;
    switch (entry.kind) {
    case EWalkKind::kFile:
    case EWalkKind::kLinkToFile:
        TakeFile(entry);
        break;
    case EWalkKind::kFolder:
        recordsBefore.push_back(Made());
        return share != nullptr && share->Wants() ? EWalkNext::kHandOver : EWalkNext::kDescend;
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

bool CFolderScanner::OnFolderEnd(const SFolderEnd& end)
{
    const size_t before = recordsBefore.back();
    recordsBefore.pop_back();
    ScanProblems& problems = piece->problems;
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
        if (Made() == before) {
            RecordEmptyFolder(end.path);
        }
        break;
    }
    return true;
}

bool CFolderScanner::OnHandOver(const SFolderHandOver& handOver)
{
    recordsBefore.pop_back();
    const size_t index = share->Add(handOver.fd, handOver.path, handOver.ancestors);
    piece->handedOn.push_back(SScanPiece::SHandedOn{piece->files.size(),
                                                    piece->problems.unreadable.size(),
                                                    piece->problems.skipped.size(), index});
    return true;
}

} // namespace

std::string ParentPrefix(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void ScanPath(const std::string& path, std::vector<FileRecord>& files, ISpannerHost& host,
              ScanProblems& problems, unsigned threads)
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
    CPathArena arena;
    if (threads == 0) {
        threads = std::max(1U, std::thread::hardware_concurrency());
    }
    CScanShare share(threads);
    CFolderScanner scanner(share.Root(), &host, arena, threads > 1 ? &share : nullptr);
    const size_t filesBefore = files.size();
    if (S_ISDIR(st.st_mode)) {
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            files.push_back(FileRecord{path, kFileAllowanceBytes, 0, 0, true});
            problems.unreadable.push_back(path);
            return;
        }
        scanner.ScanFolder(fd, path);
        share.Work(&host);
        const bool handedOn = share.HandedOn();
        share.Join(files, problems);
        // The status ends on the last file's folder, as when one thread walks it all.
        for (size_t i = files.size(); handedOn && i > filesBefore; --i) {
            if (!files[i - 1].folder) {
                host.SetStatus(ParentPrefix(files[i - 1].path.Str()));
                break;
            }
        }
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
        share.Join(files, problems);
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
