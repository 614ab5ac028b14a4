#pragma once

#include "spanner/mastering/BackEnds.h"
#include "spanner/mastering/DiskMeasure.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The bytes a disk takes in its image: a per-file cost model for packing (an upper bound of
// what each file adds, so a disk packed by it fits), a lower bound for the bound on the disk
// count, and the real size of a whole disk, which the mastering room measures.
class CDiskAccounting
{
public:
    // `scriptFolder` holds the mastering scripts (used by the script formats only).
    CDiskAccounting(DiskFormat diskFormat, std::string scriptFolder);

    DiskFormat Format() const { return format; }
    bool IsMeasured() const { return format != DiskFormat::kAllowance; }

    // At most what one file or empty folder named `name` adds, without its folders.
    int64_t ItemCost(std::string_view name, uint64_t length, bool isFolder) const;
    // At least what it adds, for the lower bound on the disk count.
    int64_t ItemMinimumCost(uint64_t length, bool isFolder) const;
    // At most what one folder named `name` adds when a disk first holds something under it.
    int64_t FolderCost(std::string_view name) const;
    // What every disk holds before its first file, plus room for the rounding of tables that
    // grow a sector at a time. 0 for the allowance.
    int64_t FixedCost() const { return fixedCost; }
    // The size of the empty image alone (for the lower bound).
    int64_t EmptyImageSize() const { return emptyImage; }

    // The image's real size for these items, named `label`, or nothing with a reason: the
    // allowance's count, else the mastering room's measure (MeasureDiskImage).
    std::optional<int64_t> Measure(const IDiskItems& items, const std::string& label,
                                   std::string& error) const;

    // Sets FixedCost from an empty image; false with a reason when it cannot be measured.
    bool Prepare(std::string& error);

private:
    DiskFormat format;
    std::string scripts;
    int64_t fixedCost = 0;
    int64_t emptyImage = 0;
};
