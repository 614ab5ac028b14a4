#pragma once

#include "spanner/model/DiskPlan.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// A file larger than a disk goes on the discs as pieces "NAME.partK-of-M" beside where NAME
// would be; Set_Index.txt records the whole file and its pieces, and every disc holding a
// piece carries How_to_restore.txt.

inline constexpr const char* kHowToRestoreName = "How_to_restore.txt";

// "dir/NAME.part2-of-3" for piece 2 (from 1) of 3 of "dir/NAME".
std::string PieceName(std::string_view path, uint32_t piece, uint32_t pieces);
// The whole file's path of a piece's path, or "" when `path` is no piece name.
std::string WholeOfPiece(std::string_view path);

// The SHA-256 (hex) of each split file, by its source path.
using WholeHashes = std::map<std::string, std::string>;

// The text of How_to_restore.txt on a disc whose entries hold pieces: how to join each split
// file with a piece here, and its hash in `sha256sum -c` form.
std::string FormatHowToRestore(const DiskLayout& layout, const WholeHashes& hashes);

// The most bytes How_to_restore.txt can take: the text around the files, and each file's own
// lines (FileShare of its disc path and piece count).
int64_t HowToRestoreFixedBytes();
int64_t HowToRestoreFileBytes(std::string_view discPath, uint32_t pieces);
