/*
 * Keeps a layout's piece ranges in a vector sorted by entry index and searches it by halving. Also
 * turns the scanned sources into packing units, either one per dropped item or one per file. The
 * asserts bound the size of the structs that a plan and the flat search hold one of per file.
 */
#include "spanner/model/DiskPlan.h"

#include "platform/common/TextFormat.h"

#include <algorithm>

static_assert(sizeof(PackUnit) <= 40, "the flat search holds one per file");
static_assert(sizeof(DiskEntry) <= 48, "a plan holds one per file");

namespace {

// Finds the first piece whose entry is not below `index`; this relies on the pieces staying sorted
// by entry.
auto PieceAt(auto& pieces, size_t index)
{
    return std::lower_bound(pieces.begin(), pieces.end(), index,
                            [](const SEntryPiece& piece, size_t at) { return piece.entry < at; });
}

} // namespace

const SEntryPiece* DiskLayout::PieceOf(size_t index) const
{
    const auto at = PieceAt(pieces, index);
    return at != pieces.end() && at->entry == index ? &*at : nullptr;
}

void DiskLayout::SetPiece(size_t index, int64_t offset, int64_t length)
{
    const auto at = PieceAt(pieces, index);
    if (at != pieces.end() && at->entry == index) {
        *at = SEntryPiece{index, offset, length};
    } else {
        // Inserting at the lower bound keeps the order: setting entry 5 and then entry 2 leaves
        // the pieces as 2, 5.
        pieces.insert(at, SEntryPiece{index, offset, length});
    }
}

void DiskLayout::ClearPiece(size_t index)
{
    if (const auto at = PieceAt(pieces, index); at != pieces.end() && at->entry == index) {
        pieces.erase(at);
    }
}

std::vector<PackUnit> UnitsOfSources(const std::vector<SourceItem>& sources)
{
    std::vector<PackUnit> units;
    units.reserve(sources.size());
    for (const SourceItem& item : sources) {
        units.emplace_back(item.path, item.rootFolder, item.files, item.totalSize, item.pieces);
    }
    return units;
}

std::vector<PackUnit> UnitsOfFiles(const std::vector<SourceItem>& sources)
{
    size_t count = 0;
    for (const SourceItem& item : sources) {
        count += item.files.size();
    }
    std::vector<PackUnit> units;
    units.reserve(count);
    for (const SourceItem& item : sources) {
        for (const FileRecord& record : item.files) {
            // Each unit spans exactly one record and points into the source's own vector, so that
            // vector has to stay in place while the units are used. The file's path and size stand
            // for the whole unit.
            units.push_back(PackUnit{record.path, item.rootFolder,
                                     std::span<const FileRecord>(&record, 1), record.size,
                                     item.pieces});
        }
    }
    return units;
}

std::string FormatDiskLine(const DiskLayout& layout, int64_t diskSize)
{
    // Used space is shown in units of 2^30 bytes, and unused space is rounded to whole MB. For
    // example, 4700000000 bytes used on a 4707319808-byte disk leaves 7319808 bytes, which shows
    // as 7MB.
    return StrFormat("%lld files, %0.1fGB, unused: %0.fMB",
                     static_cast<long long>(layout.entries.size()),
                     static_cast<double>(layout.usedSize) / 1073741824.0,
                     static_cast<double>(diskSize - layout.usedSize) / 1048576.0);
}
