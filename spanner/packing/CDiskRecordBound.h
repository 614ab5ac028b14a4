#pragma once

#include "spanner/packing/CDiskAccounting.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

// What one disk of the allowance's packing really takes in its image: the empty image, each
// file's data and records, and the records of every folder on the way to it, counted once per
// disk (the note, which the allowance never counted either, is left to the table room). The
// allowance counts 7,168 bytes a file and nothing else; where that cannot hold the rest (many
// small folders, deep chains, a few large files) this bound is what closes a disk.
class CDiskRecordBound
{
public:
    // Bounds for the image the chosen back end makes. The project's image is made by another
    // program whose structures are not ours to know: for it (kAllowance) nothing is added.
    explicit CDiskRecordBound(DiskFormat chosen);

    // An empty disk.
    void Clear();
    // What the disk takes with one more file (or empty folder) at `discPath`.
    int64_t With(std::string_view discPath, uint64_t length, bool isFolder) const;
    // What one file takes on an empty disk: more than a disk means it never fits.
    int64_t Alone(std::string_view discPath, uint64_t length, bool isFolder) const;
    // Counts the file in; `discPath` must outlive the disk (a view into its record).
    void Add(std::string_view discPath, uint64_t length, bool isFolder);

private:
    int64_t NewFolders(std::string_view discPath, bool onEmptyDisk) const;
    int64_t Item(std::string_view discPath, uint64_t length, bool isFolder) const;

    CDiskAccounting accounting;
    bool bounded = false;
    int64_t fixed = 0; // the empty image, with room for tables that grow
    int64_t used = 0;
    // Views into the records' paths, which outlive every packing run.
    std::unordered_set<std::string_view> folders;
};
