/*
 * Turns pieces of split source files into standalone sparse work files, and hashes whole split
 * sources. CopyFileRange walks the data extents of the source range with SEEK_DATA and SEEK_HOLE
 * and copies each with copy_file_range, falling back to pread and pwrite. It then truncates the
 * target to the piece length, so skipped ranges stay holes. CPieceFiles::Make takes layout.pieces
 * from the front, making one work file per piece and repointing its entry at it. HashSplitFiles
 * reads layout.pieces, so it must run on a layout before Make empties that list.
 */
#include "spanner/output/PieceFiles.h"

#include "platform/common/CSha256.h"
#include "spanner/host/ISpannerHost.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Plain reads and writes where the kernel cannot copy between the two files itself.
bool CopyBytes(int in, int out, int64_t from, int64_t to, int64_t count)
{
    // One 1 MiB buffer; each read is at most that long, and short writes are retried until the
    // whole read is written.
    std::vector<char> buffer(size_t{1} << 20);
    while (count > 0) {
        const ssize_t got =
            pread(in, buffer.data(), static_cast<size_t>(std::min<int64_t>(count, 1 << 20)), from);
        // A read of zero bytes means the source ended before count, which counts as a failure.
        if (got <= 0) {
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                pwrite(out, buffer.data() + done, static_cast<size_t>(got - done), to + done);
            if (put <= 0) {
                return false;
            }
            done += put;
        }
        from += got;
        to += got;
        count -= got;
    }
    return true;
}

// copy_file_range advances inAt and outAt itself. On the listed errors the byte copy resumes from
// those positions with the remaining count, so nothing already copied is copied again.
bool CopyData(int in, int out, int64_t from, int64_t to, int64_t count)
{
    auto inAt = static_cast<off_t>(from);
    auto outAt = static_cast<off_t>(to);
    while (count > 0) {
        const ssize_t copied =
            copy_file_range(in, &inAt, out, &outAt, static_cast<size_t>(count), 0);
        if (copied < 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            return CopyBytes(in, out, inAt, outAt, count);
        }
        if (copied <= 0) {
            return false;
        }
        count -= copied;
    }
    return true;
}

} // namespace

bool CopyFileRange(const std::string& source, int64_t offset, int64_t length,
                   const std::string& target, std::string& error)
{
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = "cannot open " + source + ": " + std::strerror(errno);
        return false;
    }
    // No O_CREAT: the target must already exist, as made by CWorkFile.
    const int out = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat info = {};
    // The source must hold offset + length bytes; for example, offset 100 and length 50 need a
    // size of at least 150.
    bool ok = out >= 0 && fstat(in, &info) == 0 && info.st_size >= offset + length;
    if (!ok && out >= 0) {
        error = source + " is shorter than planned";
    }
    const int64_t end = offset + length;
    for (int64_t at = offset; ok && at < end;) {
        // Only the data is copied; the file's length at the end makes the holes.
        off_t data = lseek(in, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                break; // a hole up to the end
            }
            // When lseek fails for another reason, everything from at is taken as data; SEEK_HOLE
            // then usually fails too and the extent runs to end.
            data = static_cast<off_t>(at); // no hole support: all data
        }
        if (data >= end) {
            break;
        }
        off_t hole = lseek(in, data, SEEK_HOLE);
        // Holes beyond the range are clamped to end.
        if (hole < 0 || hole > end) {
            hole = static_cast<off_t>(end);
        }
        ok = CopyData(in, out, data, data - offset, hole - data);
        at = hole;
    }
    // Truncation sets the exact length even when the whole range was a hole, and it makes any
    // trailing hole.
    ok = ok && ftruncate(out, static_cast<off_t>(length)) == 0;
    if (!ok && error.empty()) {
        error = "cannot copy a piece of " + source + " to " + target + ": " + std::strerror(errno);
    }
    if (out >= 0) {
        // A failed close also fails the copy.
        ok = close(out) == 0 && ok;
    }
    close(in);
    return ok;
}

// On failure, clearing files deletes every piece file this object holds. The failed piece and any
// later ones remain in layout.pieces, because a piece is erased only after its file is made.
bool CPieceFiles::Make(const std::string& folder, DiskLayout& layout, std::string& error)
{
    while (!layout.pieces.empty()) {
        const SEntryPiece piece = layout.pieces.front();
        DiskEntry& entry = layout.entries[piece.entry];
        auto file = std::make_unique<CWorkFile>();
        if (!file->Make(folder, ".mavrel-piece", "", {}, error) ||
            !CopyFileRange(entry.sourcePath.Str(), piece.offset, piece.length, file->Path(),
                           error)) {
            files.clear();
            return false;
        }
        struct stat info = {};
        stat(file->Path().c_str(), &info);
        // From here on the piece is a file like any other of the disk.
        entry.sourcePath = file->Path();
        entry.scanLength = piece.length;
        // The change time of the piece file just written, in nanoseconds, becomes the entry's scan
        // change time.
        entry.scanChangeTime =
            static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
        layout.pieces.erase(layout.pieces.begin());
        files.push_back(std::move(file));
    }
    return true;
}

bool HashSplitFiles(ISpannerHost& host, const DiskPlan& plan, WholeHashes& hashes,
                    std::string& error)
{
    for (const DiskLayout& layout : plan) {
        for (const SEntryPiece& piece : layout.pieces) {
            const DiskEntry& entry = layout.entries[piece.entry];
            // Keyed by source path, so a file split across several pieces or disks is read only
            // once.
            if (hashes.contains(entry.sourcePath.Str())) {
                continue;
            }
            host.SetStatus("Hashing " + entry.sourcePath + "...");
            const SFileHash hash =
                HashLocalFile(entry.sourcePath.Str(), static_cast<uint64_t>(entry.scanLength));
            if (!hash.ok) {
                error = entry.sourcePath + ": " + hash.error;
                return false;
            }
            hashes.emplace(entry.sourcePath, hash.hex);
        }
    }
    return true;
}
