#include "spanner/packing/CDiskRecordBound.h"

namespace {

std::string_view LastName(std::string_view discPath)
{
    const size_t slash = discPath.rfind('/');
    return slash == std::string_view::npos ? discPath : discPath.substr(slash + 1);
}

} // namespace

CDiskRecordBound::CDiskRecordBound(DiskFormat chosen)
    : accounting(chosen, {}), bounded(chosen != DiskFormat::kAllowance)
{
    if (!bounded) {
        return;
    }
    // The empty image (half a megabyte for UDF) counts too, or a disk filled to the last byte
    // by the allowance would make an image too large. Our builder's is laid out in memory; the
    // mastering scripts' is not measured here (that would start a script for every packing):
    // the builder's Joliet image stands in, and the image check of the write catches the rest.
    const DiskFormat format = accounting.Format();
    const bool builder = format == DiskFormat::kBuilderUdf || format == DiskFormat::kBuilderJoliet;
    CDiskAccounting empty(builder ? format : DiskFormat::kBuilderJoliet, {});
    if (std::string error; empty.Prepare(error)) {
        fixed = empty.FixedCost();
    }
    used = fixed;
}

void CDiskRecordBound::Clear()
{
    used = fixed;
    folders.clear();
}

int64_t CDiskRecordBound::NewFolders(std::string_view discPath, bool onEmptyDisk) const
{
    // From the innermost folder out: once one is on the disk, so are all around it.
    int64_t cost = 0;
    for (size_t slash = discPath.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = discPath.rfind('/', slash - 1)) {
        const std::string_view folder = discPath.substr(0, slash);
        if (!onEmptyDisk && folders.contains(folder)) {
            break;
        }
        cost += accounting.FolderCost(LastName(folder));
    }
    return cost;
}

int64_t CDiskRecordBound::Item(std::string_view discPath, uint64_t length, bool isFolder) const
{
    return accounting.ItemCost(LastName(discPath), length, isFolder);
}

int64_t CDiskRecordBound::With(std::string_view discPath, uint64_t length, bool isFolder) const
{
    if (!bounded) {
        return 0;
    }
    return used + NewFolders(discPath, false) + Item(discPath, length, isFolder);
}

int64_t CDiskRecordBound::Alone(std::string_view discPath, uint64_t length, bool isFolder) const
{
    if (!bounded) {
        return 0;
    }
    return fixed + NewFolders(discPath, true) + Item(discPath, length, isFolder);
}

void CDiskRecordBound::Add(std::string_view discPath, uint64_t length, bool isFolder)
{
    if (!bounded) {
        return;
    }
    used += NewFolders(discPath, false) + Item(discPath, length, isFolder);
    for (size_t slash = discPath.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = discPath.rfind('/', slash - 1)) {
        if (!folders.insert(discPath.substr(0, slash)).second) {
            break;
        }
    }
}
