#pragma once

#include "spanner/model/SourceItem.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One file placed on a disk. The paths cannot be changed in place, so a plan keeps them as they
// were when it was made, whatever happens to the sources; one made from a scanned record shares
// that record's text, its disc path being the end of its source path.
struct DiskEntry
{
    CPathText sourcePath;
    CPathText discPath;
    // The source as the scan saw it; scanLength -1 when the entry did not come from a scan.
    int64_t scanLength = -1;
    int64_t scanChangeTime = 0;
    bool folder = false;
    int64_t scanModifyTime = 0; // nanoseconds since 1970
};

// An entry of a disk that is a piece of a larger file (its sourcePath, scanLength bytes):
// `length` bytes of it from `offset` on.
struct SEntryPiece
{
    size_t entry = 0; // index in DiskLayout::entries
    int64_t offset = 0;
    int64_t length = 0;
};

// The entry that puts a scanned file or empty folder on a disk under `discPath`.
inline DiskEntry EntryOf(const FileRecord& record, std::string_view discPath)
{
    const std::string_view path = record.path;
    CPathText disc = path.ends_with(discPath) ? record.path.Suffix(path.size() - discPath.size())
                                              : CPathText(discPath);
    return DiskEntry{record.path,       std::move(disc), record.size - kFileAllowanceBytes,
                     record.changeTime, record.folder,   record.modifyTime};
}

struct DiskLayout
{
    std::vector<DiskEntry> entries;
    int64_t usedSize = 0;
    std::string note;
    // Only split files have pieces, so their ranges are kept beside the entries, in entry order,
    // rather than in every one of a million entries.
    std::vector<SEntryPiece> pieces;

    // The piece entry `index` is, or null for a whole file or folder.
    const SEntryPiece* PieceOf(size_t index) const;
    void SetPiece(size_t index, int64_t offset, int64_t length);
    // Entry `index` is a whole file from now on.
    void ClearPiece(size_t index);
};

using DiskPlan = std::vector<DiskLayout>;

// What packing moves as one piece: a dropped item, or a single file in the flat search. It only
// refers to the records; their owner outlives every packing run. Forty bytes, as the flat
// search holds one per file: the root folder is the start of the path (the dropped path up to
// its last '/'), so it is kept as a length.
class PackUnit
{
public:
    PackUnit() = default;
    PackUnit(std::string_view path, std::string_view rootFolder, std::span<const FileRecord> files,
             int64_t total, bool hasPieces = false)
        : totalSize(total), pathData(path.data()), records(files.data()),
          pathLength(static_cast<uint32_t>(path.size())),
          rootLength(static_cast<uint32_t>(std::min(rootFolder.size(), path.size()))),
          recordCount(static_cast<uint32_t>(files.size())), pieces(hasPieces)
    {
    }

    std::string_view Path() const { return {pathData, pathLength}; }
    std::string_view RootFolder() const { return {pathData, rootLength}; }
    std::span<const FileRecord> Files() const { return {records, recordCount}; }

    int64_t totalSize = 0;

private:
    const char* pathData = nullptr;
    const FileRecord* records = nullptr;
    uint32_t pathLength = 0;
    uint32_t rootLength = 0;
    uint32_t recordCount = 0;

public:
    // Last, in the lengths' padding.
    bool pieces = false; // SourceItem::pieces
};

std::vector<PackUnit> UnitsOfSources(const std::vector<SourceItem>& sources);
// One unit per file, in source order and scan order; each names its own file.
std::vector<PackUnit> UnitsOfFiles(const std::vector<SourceItem>& sources);

// The disk list's line for one disk.
std::string FormatDiskLine(const DiskLayout& layout, int64_t diskSize);
