/*
 * Cuts files too large for one disk into numbered piece records before packing and afterwards
 * turns the packed pieces back into ranges of their whole files. Split records each piece's source
 * file, times and byte range in `pieces` under the piece's generated name. ResolvePieces looks
 * every plan entry up by that name. Both calls must therefore go to the same object, Split on the
 * sources before packing and ResolvePieces on the finished plan. PieceLength gives the piece size
 * that Split is usually handed.
 */
#include "spanner/packing/SplitLarge.h"

#include "platform/common/ChecksumLine.h"
#include "spanner/archive/SplitFiles.h"

#include <algorithm>

namespace {

constexpr int64_t kSector = 2048;

} // namespace

// The margin is 1/128 of the disk, but never less than 1 MiB, or half the disk when that is
// smaller. A 4 GiB disk gets 32 MiB, a 100 MiB disk gets 1 MiB, and a 1 MiB disk gets 512 KiB.
int64_t CSplitLarge::PieceLength(int64_t diskSize, int64_t reserve)
{
    // The image's own structures and a piece's folders take far less than this.
    const int64_t margin =
        std::max<int64_t>(diskSize / 128, std::min<int64_t>(int64_t{1} << 20, diskSize / 2));
    const int64_t length = diskSize - reserve - margin - kFileAllowanceBytes;
    // Rounded down to whole 2048-byte sectors. The result is at least one sector even when the
    // reserve and margin use up the whole disk.
    return std::max<int64_t>(kSector, length / kSector * kSector);
}

size_t CSplitLarge::Split(std::vector<SourceItem>& sources, int64_t pieceLength)
{
    size_t split = 0;
    std::vector<SourceItem> out;
    out.reserve(sources.size());
    for (SourceItem& item : sources) {
        SourceItem piecesItem{item.rootFolder, item.path, {}, 0, true};
        std::erase_if(item.files, [&](const FileRecord& record) {
            // A record's size includes the per-file allowance, so the allowance is taken off to
            // get the bytes to cut. Each piece record adds it back below. Folders are never split.
            const int64_t length = record.size - kFileAllowanceBytes;
            if (record.folder || length <= pieceLength) {
                return false;
            }
            ++split;
            // Rounds up, so the last piece holds the rest: a length of 5000 with pieces of 2048
            // gives 3 pieces of 2048, 2048 and 904.
            const auto count = static_cast<uint32_t>((length + pieceLength - 1) / pieceLength);
            // The path as it will appear on the disc, with the item's root cut off. The min keeps
            // substr in range when the path is shorter than the root.
            const std::string_view discPath =
                std::string_view(record.path)
                    .substr(std::min(item.rootFolder.size(), record.path.size()));
            // Each piece also carries the room How_to_restore.txt takes on its disk.
            const int64_t share = HowToRestoreFixedBytes() + kFileAllowanceBytes +
                                  static_cast<int64_t>(ChecksumLineBytes(kHowToRestoreName)) +
                                  HowToRestoreFileBytes(discPath, count);
            for (uint32_t k = 1; k <= count; ++k) {
                const int64_t offset = int64_t{k - 1} * pieceLength;
                const int64_t own = std::min(pieceLength, length - offset);
                std::string path = PieceName(record.path.Str(), k, count);
                pieces.emplace(path, SPiece{record.path.Str(), length, record.changeTime,
                                            record.modifyTime, offset, own});
                piecesItem.files.push_back(FileRecord{std::move(path),
                                                      own + share + kFileAllowanceBytes,
                                                      record.changeTime, record.modifyTime});
                piecesItem.totalSize += piecesItem.files.back().size;
            }
            item.totalSize -= record.size;
            return true;
        });
        // The source item is dropped only when every one of its files was split away. An item that
        // was empty to begin with is kept.
        if (!item.files.empty() || piecesItem.files.empty()) {
            out.push_back(std::move(item));
        }
        // The pieces form their own item, placed directly after the item they came from.
        if (!piecesItem.files.empty()) {
            out.push_back(std::move(piecesItem));
        }
    }
    sources = std::move(out);
    return split;
}

void CSplitLarge::ResolvePieces(DiskPlan& plan) const
{
    // Nothing was split, so no entry can name a piece.
    if (pieces.empty()) {
        return;
    }
    for (DiskLayout& layout : plan) {
        for (size_t e = 0; e < layout.entries.size(); ++e) {
            DiskEntry& entry = layout.entries[e];
            const auto piece = pieces.find(entry.sourcePath.Str());
            if (piece == pieces.end()) {
                continue;
            }
            const SPiece& p = piece->second;
            // The entry's source becomes the whole file, and its scan length becomes the whole
            // file's length. SetPiece keeps the piece's range by the entry's index.
            entry.sourcePath = p.sourcePath;
            entry.scanLength = p.length;
            entry.scanChangeTime = p.changeTime;
            entry.scanModifyTime = p.modifyTime;
            layout.SetPiece(e, p.offset, p.pieceLength);
        }
    }
}
