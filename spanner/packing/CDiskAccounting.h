#pragma once

#include "spanner/host/OutputChoices.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How a disk's content is counted against the Disk Size for the back end that will write it.
enum class DiskFormat
{
    kAllowance,     // each file counts its length plus the fixed allowance; nothing is measured
    kBuilderUdf,    // our image builder, UDF (the built-in burner's choice)
    kBuilderJoliet, // our image builder, ISO 9660 with Joliet
    kScriptJoliet,  // the mastering script for ISO 9660 with Joliet
    kScriptIso1999, // the mastering script for ISO 9660:1999
};

// The format the chosen back end writes, with the same rules it follows when it writes.
DiskFormat DiskFormatFor(const OutputChoices& choices);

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

// The bytes a disk takes in its image: a per-file cost model for packing (an upper bound of
// what each file adds, so a disk packed by it fits), a lower bound for the bound on the disk
// count, and the real size of a whole disk, measured by laying it out without reading any data.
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

    // The image's real size for these items, named `label`, or nothing with a reason. For our
    // UDF image the items are counted as they come, nothing kept per file: exact, or at most a
    // few sectors above when a folder holds names UDF has to change (see CFsiSizeMeter).
    std::optional<int64_t> Measure(const IDiskItems& items, const std::string& label,
                                   std::string& error) const;

    // Sets FixedCost from an empty image; false with a reason when it cannot be measured.
    bool Prepare(std::string& error);

private:
    std::optional<int64_t> MeasureWithMeter(const IDiskItems& items, const std::string& label,
                                            std::string& error) const;
    std::optional<int64_t> MeasureWithBuilder(const IDiskItems& items, const std::string& label,
                                              std::string& error) const;
    std::optional<int64_t> MeasureWithScript(const IDiskItems& items, const std::string& label,
                                             std::string& error) const;

    DiskFormat format;
    std::string scripts;
    int64_t fixedCost = 0;
    int64_t emptyImage = 0;
};
