#pragma once

#include "spanner/mastering/BackEnds.h"
#include "spanner/model/DiskPlan.h"
#include "spanner/model/NameChange.h"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// What the file systems of a disk in `format` will do to its names, worked out from the names
// alone by the rules the image builder and the mastering tool follow: Joliet's 103-unit cut,
// the characters it cannot hold and its numbering of clashes; UDF's 255 bytes (254 Latin-1 or
// 127 UTF-16 units) and bytes that are not UTF-8. ISO 9660's own names are not listed when
// a tree with long names (Joliet, Rock Ridge or UDF) stands beside them, as it always does.
class CDiscNames
{
public:
    CDiscNames(const std::vector<DiskEntry>& entries, DiskFormat format);

    // Every changed name once, each folder before what it holds.
    const std::vector<SNameChange>& Changes() const { return changes; }
    // A planned path as the disc's reader finds it (the tree mavrel --verify reads: UDF when
    // the disc has it, else Rock Ridge, else Joliet). A path the entries do not hold is
    // returned as it is.
    std::string ReadBackPath(const std::string& discPath) const;

private:
    struct SNode
    {
        std::string name;
        bool folder = false;
        std::vector<size_t> children; // by name, byte order
        std::string readBack;         // the read-back tree's name when it differs
    };
    size_t Add(size_t parent, std::string_view name, bool folder);
    // Adds each folder of `path` below `at` (the last one a folder when `folder`); returns
    // the last.
    size_t AddPath(size_t at, std::string_view path, bool folder);
    // `path` is the folder's, ending in '/' below the root; it is left as it was given.
    void NameFolder(size_t folder, std::string& path, DiskFormat format);

    // A deque: a disk of a hundred thousand names grows without doubling, or copying, them all.
    std::deque<SNode> nodes;
    std::vector<SNameChange> changes;
};

// The changes of each disk of a plan.
PlanNameChanges PlanNameChangesFor(const DiskPlan& plan, DiskFormat format);

// The text that lists them before `diskName` is written: a line each, names escaped.
std::string NameChangesText(const std::string& diskName, const std::vector<SNameChange>& changes);
