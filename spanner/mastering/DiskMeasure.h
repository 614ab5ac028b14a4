#pragma once

#include "spanner/mastering/BackEnds.h"
#include "spanner/model/DiskPlan.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One item of a disk as it will be written. The paths are views: the caller keeps the texts
// for the length of the measuring, so a disk of many files is not copied once more.
struct SDiskItem
{
    std::string_view discPath;
    std::string_view sourcePath; // empty for an item the write makes later (the note)
    uint64_t length = 0;
    bool isFolder = false; // an empty folder, made empty on the disc
};

// A disk's items, handed out one at a time, so that a disk of many files need not be listed
// anew for each measuring.
class IDiskItems
{
public:
    virtual ~IDiskItems() = default;
    // Calls `visit` with each item in order; stops early when `visit` returns false. The item's
    // views hold for the call only.
    virtual void ForEach(const std::function<bool(const SDiskItem&)>& visit) const = 0;
};

// Items kept in a list (the empty disk, tests).
class CDiskItemList : public IDiskItems
{
public:
    CDiskItemList() = default;
    explicit CDiskItemList(std::vector<SDiskItem> list) : items(std::move(list)) {}
    void ForEach(const std::function<bool(const SDiskItem&)>& visit) const override
    {
        for (const SDiskItem& item : items) {
            if (!visit(item)) {
                return;
            }
        }
    }

private:
    std::vector<SDiskItem> items;
};

// The real size of a disk's image in `format`, named `label`, laid out without reading any
// data: our image builder for the built-in burner's formats, the mastering script from
// `scriptFolder` (asked for the size only) for the ISO back end's. Nothing, with a reason, when
// it cannot be measured (and for the allowance, which is counted instead). For our UDF image the
// items are counted as they come, nothing kept per file: exact, or at most a few sectors above
// when a folder holds names UDF has to change (see CFsiSizeMeter).
std::optional<int64_t> MeasureDiskImage(DiskFormat format, const std::string& scriptFolder,
                                        const IDiskItems& items, const std::string& label,
                                        std::string& error);

// The message that refuses disk `diskName` because its image in `format` would be larger than
// `diskBytes`, or empty when it fits. Our builder's formats are measured, with the sources as
// they stand now, but for a whole file the scan saw: it counts the length the scan gave, which
// the caller has just checked it still has. The others are checked on the image the back end
// makes. A folder (an entry
// marked as one, or whose source is a folder now) is measured empty, and an entry without a
// source is the checksum list the burner makes, one line for each other file. With
// `recoveryPercent`, the image holds its recovery file too.
std::string OversizeImageRefusal(const std::string& diskName, DiskFormat format,
                                 const std::vector<DiskEntry>& entries, int64_t diskBytes,
                                 int recoveryPercent = 0);
