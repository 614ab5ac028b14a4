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
    DiskLayout cur;
    int64_t used = reserve;
    std::string note = kNoteHeader;
    const auto closeDisk = [&] {
        cur.usedSize = used;
        cur.note = std::move(note);
        // A million entries' growth room would outweigh the text they share with the scan.
        const auto tighten = [](auto& list) {
            if (list.capacity() - list.size() > list.size() / 8) {
                list.shrink_to_fit();
            }
        };
        tighten(cur.entries);
        tighten(cur.note);
        const size_t entries = cur.entries.size();
        const size_t noteBytes = cur.note.size();
        unused += diskSize - used;
        plan.push_back(std::move(cur));
        cur = DiskLayout();
        // The next disk likely holds about as many: room for a few more, without doubling.
        cur.entries.reserve(entries + entries / 16);
        note.clear();
        note.reserve(noteBytes + noteBytes / 16);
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
                ++j;
            } else if (withIt > diskSize) {
                note.append("\nMore of ").append(unit.RootFolder()).append(" on next disk");
                closeDisk();
                note = kNoteHeader;
                note.append(unit.Path()).append("\n");
                // j stays: the file is tried again on the empty disk, where it fits.
            } else {
                cur.entries.push_back(EntryOf(rec, discPath));
                used += cost;
                records.Add(discPath, length, rec.folder);
                host.SetStatus(rec.path);
                ++j;
            }
        }
    }
    if (!cur.entries.empty()) {
        closeDisk();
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
