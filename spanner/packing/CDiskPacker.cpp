#include "spanner/packing/CDiskPacker.h"

#include "platform/common/ChecksumLine.h"
#include "platform/common/TextFormat.h"
#include "spanner/archive/SetFiles.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/mastering/BackEnds.h"
#include "spanner/mastering/RecoveryRoom.h"
#include "spanner/packing/CDiskRecordBound.h"

#include <cctype>
#include <limits>
#include <numeric>
#include <vector>

namespace {

constexpr const char* kNoteHeader = "This disk contains (a subset of) files from:\n";
constexpr const char* kDragFirstHint =
    "First, drag the files you want to burn into the list at left";

} // namespace

CDiskPacker::CDiskPacker(ISpannerHost& spannerHost) : host(spannerHost) {}

CDiskPacker::~CDiskPacker() = default;

std::string CDiskPacker::DiskSizeRefusal(int32_t megabytes)
{
    if (megabytes > 0 && megabytes <= kMaxDiskSizeMB) {
        return {};
    }
    // A disk of 0 MB (or an empty field) holds no file: one message, not one for each file.
    if (megabytes == 0) {
        return "Enter the Disk Size in MB first (CD: 700; DVD: 4481; DVD-Dual Layer: 8150; BD-R "
               "23790): a disk of 0 MB holds no file.";
    }
    return StrFormat("The Disk Size must be a whole number of MB from 1 to %lld.",
                     static_cast<long long>(kMaxDiskSizeMB));
}

bool CDiskPacker::CheckDiskSize(const SCommandSettings& settings)
{
    const std::string refusal = DiskSizeRefusal(settings.diskSizeMB);
    if (!refusal.empty()) {
        host.MessageBox(refusal);
    }
    return refusal.empty();
}

int64_t CDiskPacker::RoomBeforeRecovery(const SCommandSettings& settings)
{
    return ::RoomBeforeRecovery(settings.DiskSizeBytes(), RecoveryShare(settings.choices));
}

void CDiskPacker::SetPlan(DiskPlan newPlan, size_t leftOutFiles)
{
    plan = std::move(newPlan);
    leftOut = leftOutFiles;
    identity = NewSetIdentity();
    identity.parentSets = host.GetSettings().parentSets;
}

int64_t CDiskPacker::ChecksumReserve(std::span<const PackUnit> units,
                                     const SCommandSettings& settings)
{
    if (!settings.choices.addChecksums) {
        return 0;
    }
    // Both files count like any other file, and the checksum list's lines for the note and
    // the index (the rest of its lines are counted with the files they stand for).
    const std::string widestNote = NoteName(DiskName(units.size() + 100));
    return SetIndexBytesBound(units, settings.parentSets.size()) + 2 * kFileAllowanceBytes +
           static_cast<int64_t>(ChecksumLineBytes(widestNote) + ChecksumLineBytes(kSetIndexName));
}

int64_t CDiskPacker::ChecksumLineCost(const FileRecord& record, std::string_view rootFolder,
                                      const SCommandSettings& settings)
{
    if (record.folder || !settings.choices.addChecksums) {
        return 0;
    }
    return static_cast<int64_t>(ChecksumLineBytes(
        std::string_view(record.path).substr(std::min(rootFolder.size(), record.path.size()))));
}

int64_t CDiskPacker::PackDisks(std::span<const size_t> order, std::span<const PackUnit> units)
{
    return PackDisks(order, units, host.GetSettings());
}

int64_t CDiskPacker::PackDisks(std::span<const size_t> order, std::span<const PackUnit> units,
                               const SCommandSettings& settings)
{
    return PackDisksIn(order, units, settings);
}

int64_t CDiskPacker::PackDisks(std::span<const uint32_t> order, std::span<const PackUnit> units,
                               const SCommandSettings& settings)
{
    return PackDisksIn(order, units, settings);
}

template <typename Index>
int64_t CDiskPacker::PackDisksIn(std::span<const Index> order, std::span<const PackUnit> units,
                                 const SCommandSettings& settings)
{
    if (units.empty()) {
        host.SetStatus(kDragFirstHint);
        host.Beep(200, 300);
        return 0;
    }
    const int64_t diskSize = RoomBeforeRecovery(settings);
    // The checksum list and the set index take their room on every disk before any file, and
    // so does the recovery file's record.
    const int64_t reserve = ChecksumReserve(units, settings) +
                            (RecoveryShare(settings.choices) > 0 ? kFileAllowanceBytes : 0);
    const bool checksums = settings.choices.addChecksums;
    int64_t unused = 0;
    ClearPlan();
    leftOut = 0;

    // Each file counts its length and the allowance; where the allowance cannot hold the
    // disk's folder records, a disk is closed when what they really take would not fit. The
    // used size shown stays the allowance's count.
    CDiskRecordBound& records = RecordBound(settings);
    records.Clear();
    // The first pass closes the disks and counts what each holds; the second makes the entries
    // into lists of that exact size, as a million entries' growth room would outweigh the text
    // they share with the scan.
    std::vector<size_t> counts;
    std::vector<size_t> leftOutAt; // the files the first pass left out, counted in order
    size_t placed = 0;
    size_t seen = 0;
    int64_t used = reserve;
    std::string note = kNoteHeader;
    const auto closeDisk = [&] {
        DiskLayout& layout = plan.emplace_back();
        layout.usedSize = used;
        counts.push_back(placed);
        placed = 0;
        layout.note = std::move(note);
        if (layout.note.capacity() - layout.note.size() > layout.note.size() / 8) {
            layout.note.shrink_to_fit();
        }
        unused += diskSize - used;
        // The next disk likely holds about as many: room for a few more, without doubling.
        note.clear();
        note.reserve(layout.note.size() + layout.note.size() / 16);
        used = reserve;
        records.Clear();
    };

    for (const Index index : order) {
        const PackUnit& unit = units[index];
        note.append(unit.Path()).append("\n");
        for (size_t j = 0; j < unit.Files().size();) {
            const FileRecord& rec = unit.Files()[j];
            const std::string_view discPath = std::string_view(rec.path).substr(
                std::min(unit.RootFolder().size(), rec.path.size()));
            const auto length = static_cast<uint64_t>(rec.size - kFileAllowanceBytes);
            const int64_t cost =
                rec.size + (checksums ? ChecksumLineCost(rec, unit.RootFolder(), settings) : 0);
            const int64_t withIt =
                std::max(used + cost,
                         reserve + cost - rec.size + records.With(discPath, length, rec.folder));
            if (reserve + cost > diskSize ||
                reserve + cost - rec.size + records.Alone(discPath, length, rec.folder) >
                    diskSize) {
                const bool tooDeep =
                    reserve + cost <= diskSize &&
                    reserve + cost - rec.size + records.Alone({}, length, rec.folder) <= diskSize;
                host.MessageBox(StrFormat("Cannot add file that by itself is larger than a disk: "
                                          "\n\r %s\n\rSize: %0.2fGB%s",
                                          rec.path.c_str(),
                                          static_cast<double>(rec.size) / 1073741824.0,
                                          tooDeep ? "\n\rIts folders are nested too deep for "
                                                    "one disk."
                                                  : ""));
                ++leftOut;
                leftOutAt.push_back(seen++);
                ++j;
            } else if (withIt > diskSize) {
                note.append("\nMore of ").append(unit.RootFolder()).append(" on next disk");
                closeDisk();
                note = kNoteHeader;
                note.append(unit.Path()).append("\n");
                // j stays: the file is tried again on the empty disk, where it fits.
            } else {
                ++placed;
                used += cost;
                records.Add(discPath, length, rec.folder);
                host.SetStatus(rec.path);
                ++seen;
                ++j;
            }
        }
    }
    if (placed > 0) {
        closeDisk();
    }

    for (size_t d = 0; d < plan.size(); ++d) {
        plan[d].entries.reserve(counts[d]);
    }
    size_t disk = 0;
    size_t at = 0;
    auto nextLeftOut = leftOutAt.begin();
    for (const Index index : order) {
        const PackUnit& unit = units[index];
        for (const FileRecord& rec : unit.Files()) {
            if (nextLeftOut != leftOutAt.end() && *nextLeftOut == at++) {
                ++nextLeftOut;
                continue;
            }
            while (plan[disk].entries.size() == counts[disk]) {
                ++disk;
            }
            plan[disk].entries.push_back(
                EntryOf(rec, std::string_view(rec.path).substr(
                                 std::min(unit.RootFolder().size(), rec.path.size()))));
        }
    }
    identity = NewSetIdentity();
    identity.parentSets = settings.parentSets;
    FillDiskList(settings);
    return unused;
}

CDiskRecordBound& CDiskPacker::RecordBound(const SCommandSettings& settings)
{
    const DiskFormat format = DiskFormatFor(settings.choices);
    if (!recordBound || recordBoundFormat != format) {
        recordBound = std::make_unique<CDiskRecordBound>(format);
        recordBoundFormat = format;
    }
    return *recordBound;
}

void CDiskPacker::FillDiskList()
{
    FillDiskList(host.GetSettings());
}

void CDiskPacker::FillDiskList(const SCommandSettings& settings)
{
    host.ShowPlan(plan, settings.DiskSizeBytes());
}

bool CDiskPacker::PackInOrder(const std::vector<SourceItem>& sources)
{
    if (sources.empty()) {
        host.SetStatus(kDragFirstHint);
        host.Beep(200, 300);
        return false;
    }
    const SCommandSettings settings = host.GetSettings();
    if (!CheckDiskSize(settings)) {
        return false;
    }
    std::vector<size_t> order(sources.size());
    std::iota(order.begin(), order.end(), size_t{0});
    const std::vector<PackUnit> units = UnitsOfSources(sources);
    const int64_t unused = PackDisks(order, units, settings);
    std::string text =
        StrFormat("All files split into %lld disks; unused space = %lldMB.",
                  static_cast<long long>(plan.size()), static_cast<long long>(unused / 1048576));
    if (unused > settings.DiskSizeBytes()) {
        text += "Try next method to reduce number of disks";
    }
    host.SetStatus(text);
    return true;
}
