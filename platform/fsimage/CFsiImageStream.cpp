/*
 * Serves the laid-out image as a byte stream. Read finds the piece of the shared layout that holds
 * the current position and makes its bytes on demand: it copies prebuilt buffers, rebuilds
 * directory sectors and UDF file entries, or reads file data from the file's source. Only the
 * layout is held, through a shared pointer, so the stream can outlive the builder. File data read
 * on its way out is passed to the generated file, and every byte produced before the trailing
 * file's run is gathered into whole sectors for it. Seek and Read share one position, and one
 * local source file stays open between reads until its last byte is read.
 */
#include "platform/fsimage/CFsiImageStream.h"

#include "platform/fsimage/FsImageResult.h"
#include "platform/fsimage/FsiFileSystems.h"
#include "platform/fsimage/FsiRecords.h"
#include "platform/fsimage/FsiTree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds the error text "path: result text (detail)". An unknown code gives an empty result text,
// and an empty detail drops the parentheses.
std::string Describe(int32_t code, const std::string& path, const std::string& detail)
{
    const char* text = FsImageResultText(code);
    std::string out = path + ": " + (text ? text : "");
    if (!detail.empty()) {
        out += " (" + detail + ")";
    }
    return out;
}

} // namespace

CFsiImageStream::CFsiImageStream(std::shared_ptr<const SFsiLayout> imageLayout)
    : layout(std::move(imageLayout))
{
}

CFsiImageStream::~CFsiImageStream()
{
    // Releases a source file left open when reading stopped partway through it.
    CloseCurrent();
}

uint64_t CFsiImageStream::GetSize() const
{
    return layout->size;
}

// Clears currentNode along with the descriptor, so the next read of any file opens it afresh and
// checks it again.
void CFsiImageStream::CloseCurrent()
{
    if (currentFd >= 0) {
        close(currentFd);
    }
    currentFd = -1;
    currentNode = nullptr;
}

int32_t CFsiImageStream::Seek(uint64_t offset)
{
    // The end itself is allowed, so Seek(GetSize()) is valid and a following Read returns no
    // bytes. The trailing feed is not reset here; FeedTrailing ignores bytes it has already taken
    // in.
    if (offset > layout->size) {
        return kFsImageSeekOutOfRange;
    }
    position = offset;
    return kFsImageOk;
}

int32_t CFsiImageStream::ReadFileData(const SFsiNode& node, uint64_t offset, uint8_t* buffer,
                                      uint32_t bytes)
{
    const int32_t code = ReadSourceData(node, offset, buffer, bytes);
    const SFsiTree& tree = *layout->tree;
    // Only successful reads are passed on. The generated and trailing files' own bytes are never
    // passed, since the generated file is made from the others. passIndex maps the node's ordinal
    // to the index handed to the generator.
    if (code == kFsImageOk && tree.generated && &node != tree.generatedNode &&
        &node != tree.trailingNode) {
        tree.generated->Pass(layout->passIndex[node.ordinal], offset, buffer, bytes);
    }
    return code;
}

int32_t CFsiImageStream::ReadSourceData(const SFsiNode& node, uint64_t offset, uint8_t* buffer,
                                        uint32_t bytes)
{
    // A file backed by an IFsiFileSource is read through it. A size that no longer matches the one
    // recorded at addition counts as a changed source, even when the read itself worked.
    if (node.source) {
        const int32_t code = node.source->ReadAt(offset, buffer, bytes);
        if (code != kFsImageOk) {
            errorText = Describe(code, node.source->GetDescription(), std::string());
            return code;
        }
        if (node.source->GetSize() != node.size) {
            errorText =
                Describe(kFsImageSourceChanged, node.source->GetDescription(), std::string());
            return kFsImageSourceChanged;
        }
        return kFsImageOk;
    }
    // Compares the open file with what was recorded when it was added. The first test catches a
    // file whose length still matches but whose modification time (when one was recorded) or other
    // recorded state differs. The second catches a file that is gone, is no longer regular, or has
    // another length. Either failure closes the file, so a retry reopens it and checks it again.
    auto checkSize = [&]() {
        struct stat st = {};
        const bool seen = fstat(currentFd, &st) == 0;
        if (seen && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == node.size &&
            ((node.modifiedTime != 0 && static_cast<int64_t>(st.st_mtime) != node.modifiedTime) ||
             !node.SourceUnchanged(st))) {
            // Same length, new bytes: the copy could mix old and new.
            errorText = Describe(kFsImageSourceChanged, node.SourcePath(),
                                 "its size is the same, but it was modified");
            CloseCurrent();
            return kFsImageSourceChanged;
        }
        if (!seen || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != node.size) {
            errorText = Describe(kFsImageSourceChanged, node.SourcePath(),
                                 !S_ISREG(st.st_mode)
                                     ? std::string("it is no longer a regular file")
                                     : "it held " + std::to_string(node.size) +
                                           " bytes, it now holds " + std::to_string(st.st_size));
            CloseCurrent();
            return kFsImageSourceChanged;
        }
        return kFsImageOk;
    };
    // A local file is opened once and kept open while consecutive reads walk through it; a read of
    // another node first closes the previous one.
    if (currentNode != &node) {
        CloseCurrent();
        const std::string path = node.SourcePath();
        // Non-blocking, so that a pipe put in the file's place fails the size check instead of
        // waiting for a writer; reads of a regular file are not affected.
        currentFd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (currentFd < 0) {
            const int error = errno;
            // A missing file means the source changed after it was added; any other open error is
            // a plain read failure.
            const int32_t code = error == ENOENT ? kFsImageSourceChanged : kFsImageReadFailed;
            errorText = Describe(code, path,
                                 error == ENOENT ? "it no longer exists" : std::strerror(error));
            return code;
        }
        currentNode = &node;
        posix_fadvise(currentFd, 0, 0, POSIX_FADV_SEQUENTIAL);
        const int32_t code = checkSize();
        if (code != kFsImageOk) {
            return code;
        }
    }
    uint32_t done = 0;
    // pread may return fewer bytes than asked, so the loop runs until the span is complete. It
    // retries on EINTR and treats an end of file before the span as a file that shrank.
    while (done < bytes) {
        const ssize_t got =
            pread(currentFd, buffer + done, bytes - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            errorText = Describe(kFsImageReadFailed, node.SourcePath(), std::strerror(error));
            CloseCurrent();
            return kFsImageReadFailed;
        }
        if (got == 0) {
            errorText = Describe(kFsImageSourceChanged, node.SourcePath(),
                                 "it now ends before its " + std::to_string(node.size) + " bytes");
            CloseCurrent();
            return kFsImageSourceChanged;
        }
        done += static_cast<uint32_t>(got);
    }
    // Only the read that ends exactly at the recorded size checks again and closes the file. With
    // a 5000-byte file read as 2048, 2048 and 904 bytes, the check runs once, after the third
    // read.
    if (offset + bytes == node.size) {
        // A file that grew or shrank while it was read would leave a wrong copy on the disc.
        const int32_t code = checkSize();
        if (code != kFsImageOk) {
            return code;
        }
        CloseCurrent();
    }
    return kFsImageOk;
}

int32_t CFsiImageStream::CheckEmptyFiles()
{
    // Empty files have no data to read, so nothing else would notice one that gained bytes or
    // vanished: it would reach the disc empty without a word.
    for (const SFsiNode* node : layout->nodes) {
        // Runs after the stream's last byte has been produced. Only files of size 0 are checked,
        // and folders are passed over.
        if (node->isDirectory || node->size != 0) {
            continue;
        }
        if (node->source) {
            uint8_t none = 0;
            // A zero-length read at 0 lets the source itself report whether it is still present
            // and still empty.
            const int32_t code = node->source->ReadAt(0, &none, 0);
            if (code != kFsImageOk) {
                errorText = Describe(code, node->source->GetDescription(), std::string());
                return code;
            }
            continue;
        }
        const std::string path = node->SourcePath();
        struct stat st = {};
        if (stat(path.c_str(), &st) != 0) {
            errorText = Describe(kFsImageSourceChanged, path, "it no longer exists");
            return kFsImageSourceChanged;
        }
        // The file must still be regular, of size 0, with its recorded state matching.
        if (!S_ISREG(st.st_mode) || st.st_size != 0 || !node->SourceUnchanged(st)) {
            errorText = Describe(kFsImageSourceChanged, path,
                                 "it was empty when it was added, it now holds " +
                                     std::to_string(st.st_size) + " bytes");
            return kFsImageSourceChanged;
        }
    }
    return kFsImageOk;
}

int32_t CFsiImageStream::ReadDataPiece(uint8_t* out, uint32_t* count)
{
    // The position lies in the file-data area. nodes is ordered by DataKey, so upper_bound finds
    // the first node whose key is past this sector, and the node before it holds the sector.
    const uint32_t sector = static_cast<uint32_t>(position / kFsiSectorBytes);
    const auto& nodes = layout->nodes;
    const SFsiLayout& shared = *layout;
    auto found = std::upper_bound(
        nodes.begin(), nodes.end(), sector,
        [&shared](uint32_t value, const SFsiNode* node) { return value < shared.DataKey(node); });
    // The generated file's data comes after every other file's, whatever its place in the tree,
    // and the trailing file's after that.
    const SFsiNode* generated = layout->tree->generatedNode;
    const SFsiNode* trailing = layout->tree->trailingNode;
    // For sectors at or past the trailing or generated file's start, the search is overridden,
    // because their data sits after every other file's whatever their place in nodes. found - 1 is
    // then nodes[ordinal].
    if (trailing != nullptr && sector >= trailing->dataSector) {
        found = nodes.begin() + trailing->ordinal + 1;
    } else if (generated != nullptr && sector >= generated->dataSector) {
        found = nodes.begin() + generated->ordinal + 1;
    }
    const SFsiNode& node = **(found - 1);
    const uint64_t within = position - uint64_t{node.dataSector} * kFsiSectorBytes;
    // Each file's data fills whole sectors: with 2048-byte sectors a 5000-byte file spans 6144
    // bytes. A read at within 4096 asking for 4096 is cut to 2048, of which 904 bytes come from
    // the file and 1144 are zeros.
    const uint64_t span = (node.size + kFsiSectorBytes - 1) / kFsiSectorBytes * kFsiSectorBytes;
    *count = static_cast<uint32_t>(std::min<uint64_t>(*count, span - within));
    uint32_t fromFile = 0;
    if (within < node.size) {
        fromFile = static_cast<uint32_t>(std::min<uint64_t>(*count, node.size - within));
    }
    if (fromFile > 0) {
        const int32_t code = ReadFileData(node, within, out, fromFile);
        if (code != kFsImageOk) {
            return code;
        }
    }
    std::memset(out + fromFile, 0, *count - fromFile);
    return kFsImageOk;
}

// Produces up to `bytes` bytes, piece by piece. On a failure, *bytesRead counts only the completed
// pieces and the position stays at the failed piece, so a retry reads it again.
int32_t CFsiImageStream::Read(uint8_t* buffer, uint32_t bytes, uint32_t* bytesRead)
{
    uint32_t done = 0;
    if (bytesRead) {
        *bytesRead = 0;
    }
    if (!buffer && bytes > 0) {
        return kFsImageInvalidArgument;
    }
    const std::vector<SFsiPiece>& pieces = layout->pieces;
    while (done < bytes && position < layout->size) {
        // pieces is ordered by start. The piece before the first one starting past the position
        // holds it, and the next piece's start, or the image size for the last piece, bounds the
        // copy.
        auto it = std::upper_bound(
            pieces.begin(), pieces.end(), position,
            [](uint64_t value, const SFsiPiece& piece) { return value < piece.start; });
        const SFsiPiece& piece = *(it - 1);
        const uint64_t pieceEnd = it == pieces.end() ? layout->size : it->start;
        const uint64_t offset = position - piece.start;
        // pieceEnd - offset - piece.start is what remains of this piece from the position.
        uint32_t count = static_cast<uint32_t>(
            std::min<uint64_t>(bytes - done, pieceEnd - offset - piece.start));
        uint8_t* out = buffer + done;
        switch (piece.kind) {
        case EFsiPiece::kBuffer:
            std::memcpy(out, layout->buffers[piece.index].data() + offset, count);
            break;
        // Directory sectors are served one per pass and stored compactly: ref gives where the
        // stored bytes sit in compact and how many there are, and the rest of the sector is zeros.
        // With dot records, the whole sector is rebuilt with the records first and the stored
        // bytes after them, and the needed slice is copied out.
        case EFsiPiece::kSectors: {
            const uint64_t sector = offset / kFsiSectorBytes;
            const uint32_t within = static_cast<uint32_t>(offset % kFsiSectorBytes);
            count = std::min(count, kFsiSectorBytes - within);
            const SFsiSectorRef& ref = layout->sectorRefs[piece.index + sector];
            const uint32_t length = static_cast<uint32_t>(ref.length);
            if (ref.dots != kFsiDotsNone) {
                uint8_t whole[kFsiSectorBytes] = {};
                const size_t dots = FsiWriteDotRecords(*layout, ref.dots, ref.dirIndex, whole);
                std::memcpy(whole + dots, layout->compact.data() + ref.offset, length);
                std::memcpy(out, whole + within, count);
                break;
            }
            const uint32_t stored = length > within ? std::min(count, length - within) : 0;
            std::memcpy(out, layout->compact.data() + ref.offset + within, stored);
            std::memset(out + stored, 0, count - stored);
            break;
        }
        case EFsiPiece::kFileEntries: {
            const uint64_t block = offset / kFsiSectorBytes;
            const uint32_t within = static_cast<uint32_t>(offset % kFsiSectorBytes);
            count = std::min(count, kFsiSectorBytes - within);
            // A whole aligned block is written straight into the caller's buffer; a partial one is
            // built in a local sector and then sliced.
            if (within == 0 && count == kFsiSectorBytes) {
                FsiWriteUdfFileEntry(*layout, static_cast<uint32_t>(piece.index + block), out);
            } else {
                uint8_t entry[kFsiSectorBytes];
                FsiWriteUdfFileEntry(*layout, static_cast<uint32_t>(piece.index + block), entry);
                std::memcpy(out, entry + within, count);
            }
            break;
        }
        case EFsiPiece::kFileData:
            if (const int32_t code = ReadDataPiece(out, &count); code != kFsImageOk) {
                if (bytesRead) {
                    *bytesRead = done;
                }
                return code;
            }
            break;
        }
        // Every byte produced, whatever its piece, is offered to the trailing file after it is
        // made, so the trailing file sees exactly what the stream returns.
        if (layout->tree->trailing) {
            if (const int32_t code = FeedTrailing(out, position, count); code != kFsImageOk) {
                if (bytesRead) {
                    *bytesRead = done;
                }
                return code;
            }
        }
        done += count;
        position += count;
    }
    if (bytesRead) {
        *bytesRead = done;
    }
    // The empty-file check runs once, on the read that reaches the end. Its failure is returned
    // with *bytesRead still counting the bytes delivered.
    if (done > 0 && position == layout->size) {
        return CheckEmptyFiles();
    }
    return kFsImageOk;
}

int32_t CFsiImageStream::AddToTrailing(uint64_t firstSector, const uint8_t* data, size_t sectors)
{
    const SFsiNode& node = *layout->tree->trailingNode;
    std::string why;
    // firstSector is the image sector of data[0]; `why` carries the trailing file's own reason
    // into the error text.
    const int32_t code = layout->tree->trailing->AddSectors(firstSector, data, sectors, &why);
    if (code != kFsImageOk) {
        errorText = Describe(code, std::string(node.name), why);
    }
    return code;
}

// Hands the trailing file everything after its run as soon as the stream reaches the run. Those
// bytes are prebuilt buffers, so they can be given before they are read. Any other kind of piece
// past the run, or a buffer that starts inside it, cannot be handed over early, and the call
// fails.
int32_t CFsiImageStream::FeedTail()
{
    const SFsiNode& node = *layout->tree->trailingNode;
    // from is the first byte after the run, with the file's length rounded up to whole sectors.
    const uint64_t from = (uint64_t{node.dataSector} + FsiBlocks(node.size)) * kFsiSectorBytes;
    for (size_t i = 0; i < layout->pieces.size(); ++i) {
        const SFsiPiece& piece = layout->pieces[i];
        const uint64_t end =
            i + 1 < layout->pieces.size() ? layout->pieces[i + 1].start : layout->size;
        if (end <= from) {
            continue;
        }
        if (piece.kind != EFsiPiece::kBuffer || piece.start < from) {
            // Only the closing structures, made at layout, may follow the run.
            errorText = Describe(kFsImageInvalidArgument, std::string(node.name),
                                 "data follows it in the image");
            return kFsImageInvalidArgument;
        }
        const std::vector<uint8_t>& bytes = layout->buffers[piece.index];
        const int32_t code = AddToTrailing(piece.start / kFsiSectorBytes, bytes.data(),
                                           bytes.size() / kFsiSectorBytes);
        if (code != kFsImageOk) {
            return code;
        }
    }
    return kFsImageOk;
}

int32_t CFsiImageStream::FeedTrailing(const uint8_t* data, uint64_t start, uint32_t count)
{
    const SFsiNode& node = *layout->tree->trailingNode;
    const uint64_t runStart = uint64_t{node.dataSector} * kFsiSectorBytes;
    // fedEnd counts the bytes handed over as whole sectors, and partial holds the start of the
    // next sector, so assembled is how far the stream's bytes have been taken in, in order.
    const uint64_t assembled = fedEnd + partial.size();
    if (start + count <= assembled || start > assembled) {
        // Read before (after a Seek back), or past a Seek forward: the sectors skipped are
        // missing, and the trailing file's read says so.
        return kFsImageOk;
    }
    // A chunk that overlaps what was taken gives only its new part: with 3000 bytes assembled, a
    // 2000-byte chunk at 2500 skips 500.
    const uint64_t skip = assembled - start;
    data += skip;
    // Nothing at or past the run's start is fed from the stream: the run is the file itself,
    // and what follows was handed over before it.
    const uint64_t left0 = count - skip;
    // left is the new part cut off at runStart; it is zero once the run is reached.
    uint64_t left = assembled >= runStart ? 0 : std::min(left0, runStart - assembled);
    // A pending partial sector is topped up first and handed over once full. With 952 bytes
    // pending and 1500 new, 1096 bytes complete the sector and 404 remain.
    if (!partial.empty() && left > 0) {
        const uint64_t take = std::min<uint64_t>(left, kFsiSectorBytes - partial.size());
        partial.insert(partial.end(), data, data + take);
        data += take;
        left -= take;
        if (partial.size() == kFsiSectorBytes) {
            if (const int32_t code = AddToTrailing(fedEnd / kFsiSectorBytes, partial.data(), 1);
                code != kFsImageOk) {
                return code;
            }
            fedEnd += kFsiSectorBytes;
            partial.clear();
        }
    }
    // Whole sectors go over straight from the caller's bytes without copying. This happens only
    // when no partial sector is pending, which keeps the sectors in order.
    if (partial.empty() && left >= kFsiSectorBytes) {
        const uint64_t sectors = left / kFsiSectorBytes;
        if (const int32_t code = AddToTrailing(fedEnd / kFsiSectorBytes, data, sectors);
            code != kFsImageOk) {
            return code;
        }
        fedEnd += sectors * kFsiSectorBytes;
        data += sectors * kFsiSectorBytes;
        left -= sectors * kFsiSectorBytes;
    }
    // The remainder, less than a sector, waits in partial for the next chunk.
    if (left > 0) {
        partial.insert(partial.end(), data, data + left);
    }
    // Reaching the run's start exactly hands over the tail. Setting fedEnd to the image size then
    // makes every later chunk end at or before assembled, so nothing is fed twice.
    if (fedEnd == runStart && partial.empty()) {
        if (const int32_t code = FeedTail(); code != kFsImageOk) {
            return code;
        }
        fedEnd = layout->size;
    }
    return kFsImageOk;
}
