#pragma once

#include "spanner/model/PathText.h"

#include <cstdint>
#include <string>
#include <vector>

// Every file counts this much more than its length, for the file system's own structures.
inline constexpr int64_t kFileAllowanceBytes = 7168;

// One file, or one empty folder, under a dropped path.
struct FileRecord
{
    CPathText path;   // shared with every plan entry made from it
    int64_t size = 0; // length + kFileAllowanceBytes
    // As the scan saw it, so a write can tell that the file changed since.
    int64_t changeTime = 0; // nanoseconds since 1970
    int64_t modifyTime = 0; // nanoseconds since 1970
    bool folder = false;
};

// One dropped file or folder and everything found under it.
struct SourceItem
{
    std::string rootFolder; // the dropped path up to and including its last '/'
    std::string path;       // the dropped path as given
    std::vector<FileRecord> files;
    int64_t totalSize = 0;
    // The files are pieces of a file larger than a disk, made when a disk is written.
    bool pieces = false;
};
