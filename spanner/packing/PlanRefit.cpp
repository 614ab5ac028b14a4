/*
 * Checks whether a plan's disks still fit the Disk Size when written in a given format. For each
 * requested disk index, CPlannedDiskItems presents that disk's layout as the write would lay it
 * out: the entries, then the note, and with checksums the set index and the manifest.
 * CDiskAccounting measures that, and ImageWithRecovery adds the recovery share. Disks that come
 * out larger are collected, and DescribeDisksOverSize turns them into the message shown.
 */
#include "spanner/packing/PlanRefit.h"

#include "platform/common/TextFormat.h"
#include "spanner/mastering/RecoveryRoom.h"
#include "spanner/model/DiskName.h"
#include "spanner/packing/CDiskAccounting.h"
#include "spanner/packing/CFewestRun.h"

#include <sys/stat.h>

namespace {

// A planned disk's items as the write puts them on it.
class CPlannedDiskItems : public IDiskItems
{
public:
    // The note and manifest names come from the disk name once, so every ForEach reuses them.
    CPlannedDiskItems(const DiskLayout& diskLayout, const std::string& diskName, bool checksums,
                      int64_t indexBytes)
        : layout(diskLayout), noteName(NoteName(diskName)), manifestName(ManifestName(diskName)),
          withSetFiles(checksums), setIndexBytes(indexBytes)
    {
    }

    // The visit order is entries in layout order, then the note, then the index and the manifest.
    // A false return from visit stops the walk at once.
    void ForEach(const std::function<bool(const SDiskItem&)>& visit) const override
    {
        for (size_t e = 0; e < layout.entries.size(); ++e) {
            const DiskEntry& entry = layout.entries[e];
            // A piece is made when its disk is written: measured as a stand-in of its length.
            const SEntryPiece* piece = layout.PieceOf(e);
            // A piece has no source path and is never a folder, so only its planned length is
            // measured.
            const SDiskItem item =
                piece != nullptr
                    ? SDiskItem{entry.discPath, {}, static_cast<uint64_t>(piece->length), false}
                    : SDiskItem{entry.discPath, entry.sourcePath, LengthOf(entry), entry.folder};
            if (!visit(item)) {
                return;
            }
        }
        // Without checksums, the walk ends after the note, so no index or manifest is counted.
        if (!visit(SDiskItem{noteName, {}, NoteFileBytes(layout.note), false}) || !withSetFiles) {
            return;
        }
        const std::string indexName = kSetIndexName;
        if (visit(SDiskItem{indexName, {}, static_cast<uint64_t>(setIndexBytes), false})) {
            // The manifest lists every entry plus the note and the index, so its size depends on
            // both names.
            const int64_t manifest = ManifestBytes(layout.entries, {noteName, indexName});
            visit(SDiskItem{manifestName, {}, static_cast<uint64_t>(manifest), false});
        }
    }

private:
    // As planned; an entry from elsewhere counts the file as it is now.
    static uint64_t LengthOf(const DiskEntry& entry)
    {
        if (entry.folder) {
            return 0;
        }
        // A negative scanLength means there is no planned length, so the file is read as it is
        // now. A stat that fails counts as zero bytes.
        if (entry.scanLength >= 0) {
            return static_cast<uint64_t>(entry.scanLength);
        }
        struct stat st;
        return stat(entry.sourcePath.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }

    const DiskLayout& layout;
    std::string noteName;
    std::string manifestName;
    bool withSetFiles;
    int64_t setIndexBytes;
};

} // namespace

const char* DiskFormatName(DiskFormat format)
{
    switch (format) {
    case DiskFormat::kAllowance:
        return "a burning project";
    case DiskFormat::kBuilderUdf:
        return "UDF by the built-in burner";
    case DiskFormat::kBuilderJoliet:
        return "Joliet by the built-in burner";
    case DiskFormat::kScriptJoliet:
        return "a Joliet ISO image";
    case DiskFormat::kScriptIso1999:
        return "an ISO 9660:1999 image";
    }
    // A value outside the listed formats gives an empty name.
    return "";
}

bool FindDisksOverSize(const DiskPlan& plan, std::span<const size_t> indexes,
                       const SSetIdentity& identity, int64_t diskSize, DiskFormat format,
                       bool checksums, int recoveryPercent, const std::string& scriptFolder,
                       std::vector<SDiskOverSize>& over, std::string& error)
{
    CDiskAccounting accounting(format, scriptFolder);
    // The index covers the whole plan, so it is formatted once and its size is charged to every
    // disk.
    const int64_t indexBytes =
        checksums ? static_cast<int64_t>(FormatSetIndex(identity, diskSize, plan).size()) : 0;
    for (const size_t index : indexes) {
        if (index >= plan.size()) {
            continue; // the write names a disk that is not there
        }
        const std::string name = DiskName(index);
        std::string why;
        // On failure the measurer leaves no size and puts the reason in why.
        std::optional<int64_t> size = accounting.Measure(
            CPlannedDiskItems(plan[index], name, checksums, indexBytes), name, why);
        // The recovery share is added only to a size that was measured.
        if (size) {
            size = ImageWithRecovery(*size, recoveryPercent);
        }
        if (!size) {
            error = "Cannot measure " + name + " as " + DiskFormatName(format) + ": " + why;
            return false;
        }
        // The test is strict, so a disk exactly at the Disk Size still fits.
        if (*size > diskSize) {
            over.push_back(SDiskOverSize{index, *size});
        }
    }
    return true;
}

std::string DescribeDisksOverSize(const std::vector<SDiskOverSize>& over, int64_t diskSize,
                                  DiskFormat format)
{
    // MB here is whole mebibytes by integer division: 734003200 bytes shows as 700.
    std::string text =
        StrFormat("The plan was made for another back end, format or recovery share. Written as "
                  "%s, these disks no longer fit the Disk Size of %lld MB:",
                  DiskFormatName(format), static_cast<long long>(diskSize / 1048576));
    for (const SDiskOverSize& disk : over) {
        text += StrFormat("\n%s would take %.1f MB", DiskName(disk.index).c_str(),
                          static_cast<double>(disk.size) / 1048576.0);
    }
    text += "\nNothing was written. Pack again for this choice, or write with the back end and "
            "format the plan was made for.";
    return text;
}
