#pragma once

#include "spanner/model/SourceItem.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One file placed on a disk; the paths are copies, so changing the sources leaves plans alone.
struct DiskEntry
{
    std::string sourcePath;
    std::string discPath;
    // The source as the scan saw it; scanLength -1 when the entry did not come from a scan.
    int64_t scanLength = -1;
    int64_t scanChangeTime = 0;
    bool folder = false;
    int64_t scanModifyTime = 0; // nanoseconds since 1970
    // A piece of a larger file (sourcePath, scanLength bytes): pieceLength bytes of it from
    // pieceOffset on; -1 for a whole file.
    int64_t pieceOffset = -1;
    int64_t pieceLength = 0;
};

// The entry that puts a scanned file or empty folder on a disk under `discPath`.
inline DiskEntry EntryOf(const FileRecord& record, std::string discPath)
{
    return DiskEntry{record.path,       std::move(discPath), record.size - kFileAllowanceBytes,
                     record.changeTime, record.folder,       record.modifyTime};
}

struct DiskLayout
{
    std::vector<DiskEntry> entries;
    int64_t usedSize = 0;
    std::string note;
};

using DiskPlan = std::vector<DiskLayout>;

// What packing moves as one piece: a dropped item, or a single file in the flat search. It only
// refers to the records; their owner outlives every packing run.
struct PackUnit
{
    std::string_view path;
    std::string_view rootFolder;
    std::span<const FileRecord> files;
    int64_t totalSize = 0;
    bool pieces = false; // SourceItem::pieces
};

std::vector<PackUnit> UnitsOfSources(const std::vector<SourceItem>& sources);
// One unit per file, in source order and scan order; each names its own file.
std::vector<PackUnit> UnitsOfFiles(const std::vector<SourceItem>& sources);

// The disk list's line for one disk.
std::string FormatDiskLine(const DiskLayout& layout, int64_t diskSize);
