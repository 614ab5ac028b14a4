/*
 * Restores the files of a set, or those matching a pattern, from one or more discs into a target
 * folder. Each source is opened and its root searched for the disc's checksum list and the set
 * index. The first source's index is parsed; each later source is only checked by its Set-Id.
 * Matching files become per-disc work lists, and the discs are read in disc-number order. Whole
 * files are copied straight to their place. Pieces of split files wait in a work folder until all
 * of a file's pieces are there, and are then joined and checked against the whole file's hash.
 * When a block device is among the sources, the listener is asked for each disc still needed. All
 * bytes go through one shared buffer and one SHA-256 state, and results build up in the caller's
 * report.
 */
#include "spanner/restore/RestoreSet.h"

#include "platform/common/CSha256.h"
#include "platform/common/TextFormat.h"
#include "platform/discread/DiscReader.h"
#include "spanner/archive/DiscVerify.h"
#include "spanner/archive/IndexSearch.h"
#include "spanner/archive/ManifestReader.h"
#include "spanner/model/DiskName.h"
#include "spanner/restore/RestoreIndex.h"
#include "spanner/restore/TargetFolder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// A list of a million files is under 200 MB; an index of a million files about 70 MB.
constexpr uint64_t kListLimit = uint64_t{1} << 30;
// Where the pieces of split files wait for the rest of their pieces.
constexpr const char* kPieceFolder = ".mavrel-pieces";

// One opened source. `disk` is taken from the name of its checksum list, not from its position
// among the sources.
struct SSourceDisc
{
    std::string source;
    std::unique_ptr<IDiscReader> reader;
    uint32_t disk = 0;
    SDiscFile manifest;
};

// The disc number of a root file name Disk_NN.sha256.
bool ManifestDisk(const std::string& name, uint32_t& disk)
{
    if (!IsManifestName(name)) {
        return false;
    }
    // Drops the 5 characters of "Disk_" and the 7 of ".sha256", so "Disk_03.sha256" leaves "03",
    // which parses to 3.
    const std::string_view digits = std::string_view(name).substr(5, name.size() - 5 - 7);
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), disk);
    // All the remaining characters must be digits, so a name such as "Disk_3x.sha256" is rejected.
    return !digits.empty() && ec == std::errc() && ptr == digits.data() + digits.size();
}

// The Set-Id line of an index's header.
std::string HeaderSetId(std::string_view text)
{
    // The header runs to the first blank line. Without one, npos keeps the whole text.
    const size_t headerEnd = text.find("\n\n");
    const std::string_view header = text.substr(0, headerEnd);
    // The leading newline means a Set-Id written on the very first line is not found, and the
    // result is then an empty string.
    const size_t at = header.find("\nSet-Id: ");
    if (at == std::string_view::npos) {
        return std::string();
    }
    // 9 is the length of "\nSet-Id: ", so `rest` starts at the value.
    const std::string_view rest = header.substr(at + 9);
    return std::string(rest.substr(0, rest.find('\n')));
}

// Opens one source and finds its checksum list and index in its root.
bool OpenSource(const std::string& source, SSourceDisc& disc, std::string& indexText,
                std::string& error)
{
    disc.source = source;
    disc.reader = OpenDisc(source, error);
    if (!disc.reader) {
        return false;
    }
    std::vector<SDiscFile> files;
    if (!disc.reader->ListRootFiles(files, error)) {
        return false;
    }
    bool haveManifest = false;
    bool haveIndex = false;
    // Only two kinds of root file matter here; all other root files are passed over.
    for (const SDiscFile& file : files) {
        uint32_t disk = 0;
        if (ManifestDisk(file.path, disk)) {
            if (haveManifest) {
                error = "more than one checksum list in the disc's root";
                return false;
            }
            haveManifest = true;
            disc.disk = disk;
            disc.manifest = file;
        } else if (file.path == kSetIndexName) {
            // The index is read whole into memory, capped at kListLimit bytes.
            if (!ReadDiscFile(*disc.reader, file, kListLimit, indexText, error)) {
                return false;
            }
            haveIndex = true;
        }
    }
    if (!haveManifest) {
        error = "no checksum list (Disk_NN.sha256) in the disc's root";
        return false;
    }
    if (!haveIndex) {
        error = std::string("the disc holds no ") + kSetIndexName;
        return false;
    }
    return true;
}

// Comma-separated, with no separator before the first name: {"a", "b"} gives "a, b".
std::string JoinNames(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

std::string Megabytes(uint64_t bytes)
{
    // Binary megabytes with one decimal: 1572864 bytes gives "1.5 MB".
    return StrFormat("%.1f MB", static_cast<double>(bytes) / 1048576.0);
}

// One piece of work on a disc: a whole file, or one piece of a split file.
struct SWork
{
    // Position in index.files. `piece` is meaningful only when that file is split.
    size_t file = 0;
    size_t piece = 0; // with a split file
};

// Count tallies only kRestored and kAlreadyThere. Failures are recorded through Fail, and
// kCancelled is not recorded at all.
enum class EOutcome
{
    kRestored,
    kAlreadyThere,
    kFailed,
    kCancelled,
};

// One restore from start to end. It keeps references to the request, listener, cancel flag and
// report, so all four must outlive it. Every read and hash reuses `buffer` and `hash`, so only one
// of them can be in use at a time.
class CRestoreRun
{
public:
    CRestoreRun(const SRestoreRequest& asked, IRestoreListener& hearer,
                const std::atomic<bool>& stop, SRestoreReport& result)
        : request(asked), listener(hearer), cancel(stop), report(result), buffer(kVerifyReadBytes)
    {
    }

    // Returns false only when the sources or the target folder cannot be opened. Failures of
    // single files go into report.failed, and the function still returns true.
    bool Run(std::string& error)
    {
        std::vector<SSourceDisc> discs;
        if (!OpenSources(discs, error)) {
            return false;
        }
        if (!target.Open(request.folder, error)) {
            error = request.folder + ": " + error;
            return false;
        }
        // Select needs the index that OpenSources parsed.
        Select();
        // Sorting by disc number makes the reading, and the per-disc lines of the report, go in
        // disc order whatever order the sources were given in.
        std::sort(discs.begin(), discs.end(),
                  [](const SSourceDisc& a, const SSourceDisc& b) { return a.disk < b.disk; });
        // The totals are computed before any reading, so progress can show a fraction from the
        // first file on.
        for (const SSourceDisc& disc : discs) {
            progress.bytesTotal += BytesOn(disc.disk);
            progress.filesTotal += WorkOn(disc.disk).size();
        }
        for (SSourceDisc& disc : discs) {
            if (cancel.load()) {
                break;
            }
            ReadDisc(disc);
        }
        // Split files get joined only after all discs have been read, since their pieces may lie
        // on several of those discs.
        JoinSplitFiles();
        AskForMoreDiscs();
        // Recorded before FindStillNeeded, which fills stillNeeded whether or not the run was
        // stopped.
        report.cancelled = cancel.load();
        FindStillNeeded();
        // One sync for the run: a sync per file would cost more than the copying.
        if (std::string why; !target.Sync(why)) {
            report.failed.push_back({request.folder, "cannot be synced: " + why});
        }
        return true;
    }

private:
    bool OpenSources(std::vector<SSourceDisc>& discs, std::string& error)
    {
        std::set<uint32_t> seen;
        for (const std::string& source : request.sources) {
            SSourceDisc disc;
            std::string text;
            if (!OpenSource(source, disc, text, error)) {
                error = source + ": " + error;
                return false;
            }
            // Only the first source's index is parsed. Later sources are compared by their
            // header's Set-Id alone.
            if (index.setId.empty()) {
                if (!ParseRestoreIndex(text, index, error)) {
                    error = source + ": its " + kSetIndexName + " cannot be read: " + error;
                    return false;
                }
            } else if (HeaderSetId(text) != index.setId) {
                error = source + " belongs to another set than " + request.sources.front();
                return false;
            }
            struct stat info
            {
            };
            // A block device counts as a drive that can take further discs. When there are
            // several, the last one given is used.
            if (stat(source.c_str(), &info) == 0 && S_ISBLK(info.st_mode)) {
                drive = source;
            }
            // The same disc given twice is read once.
            if (seen.insert(disc.disk).second) {
                discs.push_back(std::move(disc));
            }
        }
        return true;
    }

    void Select()
    {
        std::optional<CPathPattern> pattern;
        if (!request.only.empty()) {
            pattern.emplace(request.only);
        }
        // Paths are case-folded before they are matched. With no pattern, every file matches.
        const auto matches = [&](const std::string& path) {
            if (!pattern) {
                return true;
            }
            std::string folded = path;
            FoldCase(folded.data(), folded.size());
            return pattern->Matches(folded);
        };
        std::set<uint32_t> askedDiscs;
        // One flag per index file, including files that were not selected, so `done` can be
        // indexed by any file number.
        done.assign(index.files.size(), false);
        for (size_t i = 0; i < index.files.size(); ++i) {
            const SRestoreFile& file = index.files[i];
            if (!matches(file.path)) {
                continue;
            }
            ++report.asked;
            // A whole file is one work item on its disc. A split file gets one item per piece,
            // each on the piece's own disc.
            if (!file.IsSplit()) {
                work[file.disk].push_back({i, 0});
                askedDiscs.insert(file.disk);
            }
            for (size_t p = 0; p < file.pieces.size(); ++p) {
                work[file.pieces[p].disk].push_back({i, p});
                askedDiscs.insert(file.pieces[p].disk);
            }
            selected.push_back(i);
        }
        // Refused lines that match count as asked for and failed, so they show up in the totals.
        for (const SRefusedLine& line : index.refused) {
            if (matches(line.path)) {
                ++report.asked;
                report.failed.push_back({line.path, line.why});
            }
        }
        // Bad lines are reported once, in a single entry named after the index.
        if (index.badLines > 0) {
            report.failed.push_back({kSetIndexName, std::to_string(index.badLines) +
                                                        " of its lines are not file lines"});
        }
        for (const uint32_t disk : askedDiscs) {
            report.askedDiscs.push_back(DiskName(disk));
        }
    }

    const std::vector<SWork>& WorkOn(uint32_t disk) const
    {
        // Discs with no work get this empty list, so the returned reference stays valid.
        static const std::vector<SWork> kNone;
        const auto found = work.find(disk);
        return found == work.end() ? kNone : found->second;
    }

    uint64_t BytesOn(uint32_t disk) const
    {
        uint64_t bytes = 0;
        for (const SWork& item : WorkOn(disk)) {
            const SRestoreFile& file = index.files[item.file];
            // A disc holding a whole file of 100 bytes and one 50-byte piece of a split file gives
            // 150.
            bytes += file.IsSplit() ? file.pieces[item.piece].length : file.size;
        }
        return bytes;
    }

    void ReadDisc(SSourceDisc& disc)
    {
        // Marked before any copying, so FindStillNeeded never asks again for a disc that was read,
        // even if every item on it failed.
        readDiscs.insert(disc.disk);
        SDiscTally tally{DiskName(disc.disk), disc.source};
        progress.disk = tally.disk;
        std::unordered_map<std::string, Sha256Digest> digests;
        std::string text;
        std::string error;
        const std::vector<SWork>& items = WorkOn(disc.disk);
        // The checksum list is read only when the disc has work. When it cannot be read, every
        // item on that disc fails with the same reason.
        if (!items.empty() && !ReadDiscFile(*disc.reader, disc.manifest, kListLimit, text, error)) {
            for (const SWork& item : items) {
                Fail(item, "its disc's checksum list cannot be read: " + error, tally);
            }
            report.discs.push_back(tally);
            return;
        }
        for (SManifestEntry& entry : ParseManifest(text).entries) {
            digests.emplace(std::move(entry.path), entry.digest);
        }
        // Releases the list's text, which may be large, while the files are copied.
        text = std::string();
        for (const SWork& item : items) {
            if (cancel.load()) {
                break;
            }
            const SRestoreFile& file = index.files[item.file];
            // Items are looked up in the checksum list by their path on this disc, which for a
            // piece is the piece's own path.
            const std::string& discPath = file.IsSplit() ? file.pieces[item.piece].path : file.path;
            const auto digest = digests.find(discPath);
            if (done[item.file]) {
                // A split file found whole in the folder needs none of its pieces.
            } else if (digest == digests.end()) {
                Fail(item, "its disc's checksum list does not name " + discPath, tally);
            } else if (file.IsSplit()) {
                RestorePiece(*disc.reader, item, DigestHex(digest->second), tally);
            } else {
                RestoreWhole(*disc.reader, item, DigestHex(digest->second), tally);
            }
            // Counts every item it reaches, including skipped and failed ones, so filesDone can
            // reach filesTotal.
            ++progress.filesDone;
            listener.OnProgress(progress);
        }
        report.discs.push_back(tally);
    }

    void Count(const SWork& item, EOutcome outcome, SDiscTally& tally, uint64_t bytes)
    {
        // A piece counts toward its disc's tally only. The file as a whole is counted in the
        // report when it is joined, or found whole.
        if (outcome == EOutcome::kRestored) {
            ++tally.restored;
            if (!index.files[item.file].IsSplit()) {
                ++report.restored;
                report.bytesRestored += bytes;
                done[item.file] = true;
            }
        } else if (outcome == EOutcome::kAlreadyThere) {
            ++tally.alreadyThere;
            if (!index.files[item.file].IsSplit()) {
                ++report.alreadyThere;
                done[item.file] = true;
            }
        }
    }

    // Adding to failedFiles keeps FindStillNeeded from asking for the file's discs again. A split
    // file whose pieces fail on several discs gets one report entry per failed piece.
    void Fail(const SWork& item, const std::string& why, SDiscTally& tally)
    {
        ++tally.failed;
        failedFiles.insert(item.file);
        report.failed.push_back({index.files[item.file].path, why});
    }

    void RestoreWhole(IDiscReader& disc, const SWork& item, const std::string& digest,
                      SDiscTally& tally)
    {
        const SRestoreFile& file = index.files[item.file];
        std::string why;
        // Creates the missing parent folders, as `true` asks.
        CFd folder = target.OpenParent(file.path, true, why);
        if (folder.Get() < 0) {
            Fail(item, why, tally);
            return;
        }
        target.SweepStaleTemps(folder.Get(), ParentPart(file.path));
        const std::string name = LastName(file.path);
        // The STimeSource lets the restored file take the index's time, or else the disc's.
        const EOutcome outcome = CopyChecked(disc, file.path, digest, file.size, folder.Get(),
                                             ShownFolder(file.path), name, STimeSource{&file}, why);
        if (outcome == EOutcome::kFailed) {
            Fail(item, why, tally);
        }
        Count(item, outcome, tally, file.size);
    }

    void RestorePiece(IDiscReader& disc, const SWork& item, const std::string& digest,
                      SDiscTally& tally)
    {
        const SRestoreFile& file = index.files[item.file];
        // Hashes the whole file in the folder at most once. When it matches, the piece counts as
        // already there and nothing is copied.
        if (WholeAlreadyThere(item.file)) {
            Count(item, EOutcome::kAlreadyThere, tally, 0);
            return;
        }
        const SRestorePiece& piece = file.pieces[item.piece];
        std::string why;
        // The parent of the dummy name "-" is the piece folder itself, which this call creates
        // when needed.
        CFd folder = target.OpenParent(std::string(kPieceFolder) + "/-", true, why);
        if (folder.Get() < 0) {
            Fail(item, why, tally);
            return;
        }
        const EOutcome outcome = CopyChecked(disc, piece.path, digest, piece.length, folder.Get(),
                                             target.Path() + "/" + kPieceFolder,
                                             PieceName(file, item.piece), STimeSource{}, why);
        if (outcome == EOutcome::kFailed) {
            Fail(item, "its piece " + piece.path + ": " + why, tally);
        }
        Count(item, outcome, tally, piece.length);
    }

    static std::string PieceName(const SRestoreFile& file, size_t piece)
    {
        // The whole file's hash plus a number starting at 1, so the first piece is "<sha256>.1".
        // Pieces of files with equal content share these names.
        return file.sha256 + "." + std::to_string(piece + 1);
    }

    std::string ShownFolder(const std::string& path) const
    {
        const std::string parent = ParentPart(path);
        // A path with no parent part lands in the target folder itself; otherwise the parent part
        // is appended to it.
        return parent.empty() ? target.Path() : target.Path() + "/" + parent;
    }

    // Whether `name` in `folder` is a regular file of `length` bytes whose hash is `digest`.
    bool HoldsAlready(int folder, const std::string& name, uint64_t length,
                      const std::string& digest)
    {
        struct stat info
        {
        };
        // Type and size are checked first, which settles most mismatches without reading the file.
        // Links are not followed.
        if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != length) {
            return false;
        }
        const CFd fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.Get() < 0) {
            return false;
        }
        // Uses the shared hash. CopyChecked calls this before it resets the hash for its own copy.
        hash.Reset();
        for (;;) {
            const ssize_t got = read(fd.Get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                // A read error gives false as well, so the file is copied again.
                return got == 0 && hash.FinishHex() == digest;
            }
            hash.Update(buffer.data(), static_cast<size_t>(got));
        }
    }

    // The time a whole file is to keep: the index's, else the disc's when it gives one.
    struct STimeSource
    {
        // With no file, no time is set at all.
        const SRestoreFile* file = nullptr; // nothing for a piece: it keeps no time
    };

    // Copies one file of the disc into `folder` under `name`, checking it against `digest`.
    EOutcome CopyChecked(IDiscReader& disc, const std::string& discPath, const std::string& digest,
                         uint64_t length, int folder, const std::string& shownFolder,
                         const std::string& name, STimeSource time, std::string& why)
    {
        // A file already in place counts its bytes as done, so progress still reaches bytesTotal.
        if (HoldsAlready(folder, name, length, digest)) {
            progress.bytesDone += length;
            return EOutcome::kAlreadyThere;
        }
        bool missing = false;
        std::unique_ptr<IDiscFileReader> reader = disc.Open(discPath, why, missing);
        if (!reader) {
            // `missing` tells apart a file the disc lacks from one it cannot read.
            why = missing ? "the disc holds no " + discPath : "cannot be read: " + why;
            return EOutcome::kFailed;
        }
        CTempFile temp;
        // The temporary file is made in the destination folder itself. Nothing appears under
        // `name` until Commit.
        if (!temp.Create(folder, shownFolder, why)) {
            return EOutcome::kFailed;
        }
        hash.Reset();
        uint64_t copied = 0;
        for (;;) {
            // Checked before each chunk. On cancel the temporary file is never committed.
            if (cancel.load()) {
                return EOutcome::kCancelled;
            }
            size_t got = 0;
            if (!reader->Read(buffer.data(), buffer.size(), got, why)) {
                why = "cannot be read: " + why;
                return EOutcome::kFailed;
            }
            if (got == 0) {
                break;
            }
            hash.Update(buffer.data(), got);
            if (!temp.Write(buffer.data(), got, why)) {
                return EOutcome::kFailed;
            }
            copied += got;
            progress.bytesDone += got;
            listener.OnProgress(progress);
        }
        // The length is checked before the hash, so a short or long copy is reported by its size.
        if (copied != length) {
            why = "it is " + std::to_string(copied) + " bytes on the disc, not the " +
                  std::to_string(length) + " the index gives";
            return EOutcome::kFailed;
        }
        if (hash.FinishHex() != digest) {
            why = "its bytes do not match the disc's checksum list";
            return EOutcome::kFailed;
        }
        if (time.file != nullptr) {
            int64_t seconds = time.file->seconds;
            uint32_t nanoseconds = time.file->nanoseconds;
            // The index's time comes first. Without one, FileTime may fill in seconds and
            // nanoseconds; when it gives nothing, no time is set.
            const bool timed = time.file->hasTime || disc.FileTime(discPath, seconds, nanoseconds);
            if (timed && !temp.SetTime(seconds, nanoseconds, why)) {
                return EOutcome::kFailed;
            }
        }
        return temp.Commit(name, why) ? EOutcome::kRestored : EOutcome::kFailed;
    }

    // A split file whose whole is in the folder with the right hash needs no piece; asked once.
    bool WholeAlreadyThere(size_t fileIndex)
    {
        // wholeChecked holds every file that has been asked about, so a file split into many
        // pieces is hashed at most once per run.
        if (wholeChecked.insert(fileIndex).second) {
            const SRestoreFile& file = index.files[fileIndex];
            std::string why;
            // `false` creates no folder, so merely checking leaves the target unchanged.
            const CFd folder = target.OpenParent(file.path, false, why);
            if (folder.Get() >= 0 &&
                HoldsAlready(folder.Get(), LastName(file.path), file.size, file.sha256)) {
                done[fileIndex] = true;
                ++report.alreadyThere;
            }
        }
        // Also true after a successful Join, which sets done without passing through the check
        // above.
        return done[fileIndex];
    }

    // Joins every split file whose pieces are all in the work folder.
    void JoinSplitFiles()
    {
        std::string why;
        // Opened without creating it. When it does not exist, every split file is passed over.
        CFd pieces = target.OpenParent(std::string(kPieceFolder) + "/-", false, why);
        for (const size_t i : selected) {
            const SRestoreFile& file = index.files[i];
            // WholeAlreadyThere may hash the file in the folder, and when it matches no join is
            // needed.
            if (cancel.load() || !file.IsSplit() || done[i] || WholeAlreadyThere(i) ||
                pieces.Get() < 0) {
                continue;
            }
            bool all = true;
            for (size_t p = 0; p < file.pieces.size() && all; ++p) {
                struct stat info
                {
                };
                // Only presence, type and length are checked here. The content is checked by hash
                // during the join.
                all = fstatat(pieces.Get(), PieceName(file, p).c_str(), &info,
                              AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(info.st_mode) &&
                      static_cast<uint64_t>(info.st_size) == file.pieces[p].length;
            }
            if (all) {
                Join(pieces.Get(), i);
            }
        }
        if (pieces.Get() >= 0) {
            // Left only when it still holds pieces.
            unlinkat(target.OpenParent(kPieceFolder, false, why).Get(), kPieceFolder, AT_REMOVEDIR);
        }
    }

    void Join(int pieces, size_t fileIndex)
    {
        const SRestoreFile& file = index.files[fileIndex];
        std::string why;
        CFd folder = target.OpenParent(file.path, true, why);
        if (folder.Get() >= 0) {
            // Clears leftover temporary files in the destination folder before a new one is made
            // there.
            target.SweepStaleTemps(folder.Get(), ParentPart(file.path));
        }
        CTempFile temp;
        const bool joined = folder.Get() >= 0 &&
                            temp.Create(folder.Get(), ShownFolder(file.path), why) &&
                            JoinInto(pieces, file, temp, why);
        // A cancelled join records nothing and keeps its pieces, so a later run can join them.
        if (cancel.load()) {
            return;
        }
        // A joined file takes the index's time, since pieces keep none.
        if (joined && temp.SetTime(file.seconds, file.nanoseconds, why) &&
            temp.Commit(LastName(file.path), why)) {
            done[fileIndex] = true;
            ++report.restored;
            report.bytesRestored += file.size;
        } else {
            failedFiles.insert(fileIndex);
            report.failed.push_back({file.path, why});
        }
        // Joined, or wrong together: either way its pieces are read again from the discs.
        for (size_t p = 0; p < file.pieces.size(); ++p) {
            unlinkat(pieces, PieceName(file, p).c_str(), 0);
        }
    }

    bool JoinInto(int pieces, const SRestoreFile& file, CTempFile& temp, std::string& why)
    {
        // Pieces are read in index order and hashed as one stream, so one piece too many, missing
        // or out of place fails the final comparison.
        hash.Reset();
        for (size_t p = 0; p < file.pieces.size(); ++p) {
            const CFd fd(
                openat(pieces, PieceName(file, p).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (fd.Get() < 0) {
                why = "its piece " + file.pieces[p].path + " cannot be read back";
                return false;
            }
            for (;;) {
                // Returns false without setting `why`. Join checks cancel before it looks at the
                // result.
                if (cancel.load()) {
                    return false;
                }
                const ssize_t got = read(fd.Get(), buffer.data(), buffer.size());
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got < 0) {
                    why = "its piece " + file.pieces[p].path +
                          " cannot be read back: " + std::strerror(errno);
                    return false;
                }
                if (got == 0) {
                    break;
                }
                hash.Update(buffer.data(), static_cast<size_t>(got));
                if (!temp.Write(buffer.data(), static_cast<size_t>(got), why)) {
                    return false;
                }
            }
        }
        if (hash.FinishHex() != file.sha256) {
            why = "its pieces joined do not match the whole file's checksum";
            return false;
        }
        return true;
    }

    // With a drive among the sources, asks for each disc still needed until none is or the
    // person stops.
    void AskForMoreDiscs()
    {
        // Each pass recomputes what is needed and asks for the lowest-numbered disc still missing.
        // A false answer from the listener ends the asking.
        while (!drive.empty() && !cancel.load()) {
            FindStillNeeded();
            if (report.stillNeeded.empty() || !listener.AskForDisc(report.stillNeeded.front())) {
                return;
            }
            SSourceDisc disc;
            std::string text;
            std::string error;
            // A disc that cannot be opened, or belongs to another set, leads to a notice and a new
            // request for the same disc.
            if (!OpenSource(drive, disc, text, error)) {
                listener.OnNotice(drive + ": " + error);
                continue;
            }
            if (HeaderSetId(text) != index.setId) {
                listener.OnNotice(drive + ": the disc belongs to another set");
                continue;
            }
            // Progress restarts for each disc that is inserted, counting only that disc's work.
            progress = {};
            progress.bytesTotal = BytesOn(disc.disk);
            progress.filesTotal = WorkOn(disc.disk).size();
            ReadDisc(disc);
            // Joins right after each disc, so a split file completed by this disc is finished
            // before the next request.
            JoinSplitFiles();
        }
    }

    // Whether a file of a disc not read now is in the folder as the index gives it (its length,
    // and its time when the index has one): restored by an earlier run.
    bool PresentFromEarlier(const SRestoreFile& file)
    {
        std::string why;
        const CFd folder = target.OpenParent(file.path, false, why);
        struct stat info
        {
        };
        // Only the type and length are checked, and no hash, since the disc holding the file is
        // not at hand.
        if (folder.Get() < 0 ||
            fstatat(folder.Get(), LastName(file.path).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != file.size) {
            return false;
        }
        // Both the seconds and the nanoseconds must match the index exactly.
        return !file.hasTime || (info.st_mtim.tv_sec == file.seconds &&
                                 static_cast<uint32_t>(info.st_mtim.tv_nsec) == file.nanoseconds);
    }

    bool PieceWaiting(const SRestoreFile& file, size_t piece)
    {
        std::string why;
        const CFd folder = target.OpenParent(std::string(kPieceFolder) + "/-", false, why);
        struct stat info
        {
        };
        // A piece already in the work folder with the right length does not need its disc again.
        return folder.Get() >= 0 &&
               fstatat(folder.Get(), PieceName(file, piece).c_str(), &info, AT_SYMLINK_NOFOLLOW) ==
                   0 &&
               static_cast<uint64_t>(info.st_size) == file.pieces[piece].length;
    }

    void FindStillNeeded()
    {
        std::set<uint32_t> needed;
        for (const size_t i : selected) {
            const SRestoreFile& file = index.files[i];
            // Files that are done or have failed ask for no disc, so a failed file is not
            // requested again.
            if (done[i] || failedFiles.count(i) > 0) {
                continue;
            }
            if (!file.IsSplit()) {
                if (readDiscs.count(file.disk) == 0 && !PresentFromEarlier(file)) {
                    needed.insert(file.disk);
                }
                continue;
            }
            // A split file found whole in the folder needs none of its pieces' discs.
            if (PresentFromEarlier(file)) {
                continue;
            }
            for (size_t p = 0; p < file.pieces.size(); ++p) {
                if (readDiscs.count(file.pieces[p].disk) == 0 && !PieceWaiting(file, p)) {
                    needed.insert(file.pieces[p].disk);
                }
            }
        }
        report.stillNeeded.clear();
        // A std::set, so the names come out in ascending disc number.
        for (const uint32_t disk : needed) {
            report.stillNeeded.push_back(DiskName(disk));
        }
    }

    const SRestoreRequest& request;
    IRestoreListener& listener;
    const std::atomic<bool>& cancel;
    SRestoreReport& report;
    // Parsed from the first source. The Set-Id of every later disc is compared against it.
    SRestoreIndex index;
    CTargetFolder target;
    // Empty unless a block device was among the sources. AskForMoreDiscs reopens this path for
    // each inserted disc.
    std::string drive;
    // Work items by disc number, in index order within each disc.
    std::map<uint32_t, std::vector<SWork>> work;
    std::vector<size_t> selected;
    // Set for a file that is restored, joined, or found in place with the right hash.
    std::vector<bool> done;
    std::set<size_t> failedFiles;
    std::set<size_t> wholeChecked;
    std::set<uint32_t> readDiscs;
    SRestoreProgress progress;
    std::vector<uint8_t> buffer;
    CSha256 hash;
};

} // namespace

bool RestoreSet(const SRestoreRequest& request, IRestoreListener& listener,
                const std::atomic<bool>& cancel, SRestoreReport& report, std::string& error)
{
    // The report is cleared even when the run fails, so no earlier results remain in it.
    report = {};
    if (request.sources.empty()) {
        error = "no disc to restore from";
        return false;
    }
    CRestoreRun run(request, listener, cancel, report);
    return run.Run(error);
}

std::vector<std::string> RestoreReportLines(const SRestoreReport& report)
{
    std::vector<std::string> lines;
    for (const SDiscTally& disc : report.discs) {
        // One line per disc that was read: its name and source, then its counts, with failures
        // shown only when there are any.
        std::string line = disc.disk + " (" + disc.source + "): " + std::to_string(disc.restored) +
                           " restored, " + std::to_string(disc.alreadyThere) + " already there";
        if (disc.failed > 0) {
            line += ", " + std::to_string(disc.failed) + " failed";
        }
        lines.push_back(line);
    }
    for (const SFailedFile& failed : report.failed) {
        lines.push_back("failed: " + failed.path + " (" + failed.why + ")");
    }
    // The word is singular only for exactly one, so 1 gives "1 file restored (0.0 MB)" for a file
    // of a few bytes.
    std::string total = std::to_string(report.restored) +
                        (report.restored == 1 ? " file" : " files") + " restored (" +
                        Megabytes(report.bytesRestored) + ")";
    total += ", " + std::to_string(report.alreadyThere) + " already there";
    if (!report.failed.empty()) {
        total += ", " + std::to_string(report.failed.size()) + " failed";
    }
    total += "; " + std::to_string(report.asked) + " asked for";
    if (!report.askedDiscs.empty()) {
        total += ", on " + JoinNames(report.askedDiscs);
    }
    lines.push_back(total);
    // A zero count means neither a file nor a refused line matched the pattern.
    if (report.asked == 0) {
        lines.emplace_back("Nothing in the set matches what was asked for.");
    }
    if (report.cancelled) {
        lines.emplace_back("Stopped before the end.");
    }
    if (!report.stillNeeded.empty()) {
        lines.push_back("Still needed: " + JoinNames(report.stillNeeded));
    }
    return lines;
}
