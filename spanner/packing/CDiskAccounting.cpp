#include "spanner/packing/CDiskAccounting.h"

#include "spanner/model/DiskName.h"
#include "spanner/model/SourceItem.h"

#include <algorithm>

namespace {

constexpr int64_t kSector = 2048;
// Path tables and volume structures grow a sector at a time; room for that growth.
constexpr int64_t kTableGrowth = 8 * kSector;
// ISO 9660 and UDF keep one extent below 4 GiB and 1 GiB; a larger file takes a record each.
constexpr uint64_t kIsoExtentMax = 0xFFFFF800ull;
constexpr uint64_t kUdfExtentMax = 0x3FFFF800ull;

int64_t Sectors(uint64_t bytes)
{
    return static_cast<int64_t>((bytes + kSector - 1) / kSector) * kSector;
}

int64_t Extents(uint64_t length, uint64_t extentMax)
{
    return length == 0 ? 1 : static_cast<int64_t>((length + extentMax - 1) / extentMax);
}

// Upper bounds of one directory record. Records never cross a sector, so each is counted
// twice: what a sector cannot hold at its end is at most one record.
int64_t IsoRecord(size_t nameBytes)
{
    return 2 * (34 + static_cast<int64_t>(std::min<size_t>(nameBytes, 33)));
}
int64_t JolietRecord(size_t nameBytes)
{
    return 2 * (34 + 2 * static_cast<int64_t>(std::min<size_t>(nameBytes, 103)));
}
// With Rock Ridge a record can reach 255 bytes and spill the long name into a continuation
// area.
int64_t RockRidgeRecord(size_t nameBytes)
{
    return int64_t{2} * 255 + 2 * (static_cast<int64_t>(nameBytes) + 128);
}
int64_t UdfIdentifier(size_t nameBytes)
{
    return 44 + 2 * static_cast<int64_t>(std::min<size_t>(nameBytes, 255));
}
// A folder's entry in the four path tables (two byte orders, two name sets).
int64_t PathTableEntries(size_t nameBytes)
{
    return 4 * (10 + 2 * static_cast<int64_t>(std::min<size_t>(nameBytes, 207)));
}

} // namespace

CDiskAccounting::CDiskAccounting(DiskFormat diskFormat, std::string scriptFolder)
    : format(diskFormat), scripts(std::move(scriptFolder))
{
}

int64_t CDiskAccounting::ItemCost(std::string_view name, uint64_t length, bool isFolder) const
{
    if (isFolder) {
        return format == DiskFormat::kAllowance ? kFileAllowanceBytes : FolderCost(name);
    }
    const int64_t data = Sectors(length);
    switch (format) {
    case DiskFormat::kAllowance:
        return static_cast<int64_t>(length) + kFileAllowanceBytes;
    case DiskFormat::kBuilderUdf: {
        // A file entry of one sector, a sector more once the extents outgrow it.
        const int64_t extents = Extents(length, kUdfExtentMax);
        return data + kSector * (1 + extents / 200) + UdfIdentifier(name.size());
    }
    case DiskFormat::kBuilderJoliet:
        return data + Extents(length, kIsoExtentMax) *
                          (IsoRecord(name.size()) + JolietRecord(name.size()));
    case DiskFormat::kScriptJoliet:
        return data + Extents(length, kIsoExtentMax) *
                          (RockRidgeRecord(name.size()) + JolietRecord(name.size()));
    case DiskFormat::kScriptIso1999:
        return data + Extents(length, kIsoExtentMax) * RockRidgeRecord(name.size());
    }
    return data;
}

int64_t CDiskAccounting::ItemMinimumCost(uint64_t length, bool isFolder) const
{
    if (format == DiskFormat::kAllowance) {
        return static_cast<int64_t>(length) + kFileAllowanceBytes;
    }
    // Every file's data takes whole sectors; a UDF file has its file entry besides.
    const int64_t entry = format == DiskFormat::kBuilderUdf ? kSector : 0;
    return isFolder ? entry : Sectors(length) + entry;
}

int64_t CDiskAccounting::FolderCost(std::string_view name) const
{
    const size_t n = name.size();
    switch (format) {
    case DiskFormat::kAllowance:
        return 0;
    case DiskFormat::kBuilderUdf:
        // Its file entry, its own identifiers' sector, its identifier in the parent.
        return 2 * kSector + UdfIdentifier(n);
    case DiskFormat::kBuilderJoliet:
        return 2 * kSector + IsoRecord(n) + JolietRecord(n) + PathTableEntries(n);
    case DiskFormat::kScriptJoliet:
        return 2 * kSector + RockRidgeRecord(n) + JolietRecord(n) + PathTableEntries(n);
    case DiskFormat::kScriptIso1999:
        return kSector + RockRidgeRecord(n) + PathTableEntries(n);
    }
    return 0;
}

bool CDiskAccounting::Prepare(std::string& error)
{
    if (!IsMeasured()) {
        fixedCost = 0;
        emptyImage = 0;
        return true;
    }
    const std::optional<int64_t> empty = Measure(CDiskItemList(), DiskName(0), error);
    if (!empty) {
        return false;
    }
    emptyImage = *empty;
    fixedCost = emptyImage + kTableGrowth;
    return true;
}

std::optional<int64_t> CDiskAccounting::Measure(const IDiskItems& items, const std::string& label,
                                                std::string& error) const
{
    switch (format) {
    case DiskFormat::kAllowance: {
        int64_t total = 0;
        items.ForEach([&](const SDiskItem& item) {
            total += ItemCost({}, item.length, item.isFolder);
            return true;
        });
        return total;
    }
    case DiskFormat::kBuilderUdf:
    case DiskFormat::kBuilderJoliet:
    case DiskFormat::kScriptJoliet:
    case DiskFormat::kScriptIso1999:
        break;
    }
    return MeasureDiskImage(format, scripts, items, label, error);
}
