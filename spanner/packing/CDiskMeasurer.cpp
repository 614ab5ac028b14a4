#include "spanner/packing/CDiskMeasurer.h"

#include "platform/common/ChecksumLine.h"
#include "platform/common/TextFormat.h"
#include "spanner/archive/SetFiles.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/model/DiskName.h"
#include "spanner/packing/CFewestRun.h"

#include <algorithm>
#include <functional>

namespace {

// A disk's items as the write puts them on it: its files in source order, the note, and with
// checksums the set index and the checksum list, whose length the files' lines make. They are
// made as they are visited, so measuring a disk keeps nothing per file.
class CRunDiskItems : public IDiskItems
{
public:
    CRunDiskItems(const CFewestRun& fewestRun, const std::vector<uint32_t>& diskFiles,
                  const std::string& diskNote, const std::string& diskName)
        : run(fewestRun), disk(diskFiles), note(diskNote), name(diskName)
    {
    }

    void ForEach(const std::function<bool(const SDiskItem&)>& visit) const override
    {
        uint64_t manifest = CFewestRun::ManifestFixedBytes(name);
        for (const uint32_t i : disk) {
            const SPackFile& file = run.files[i];
            const SDiskItem item{run.DiscPath(file),
                                 run.IsPiece(file) ? std::string_view()
                                                   : run.Record(file).path.View(),
                                 run.Length(file), run.folderFlags[i]};
            if (!item.isFolder) {
                manifest += ChecksumLineBytes(item.discPath);
            }
            if (!visit(item)) {
                return;
            }
        }
        const std::string noteName = NoteName(name);
        if (!visit(SDiskItem{noteName, std::string_view(), NoteFileBytes(note), false})) {
            return;
        }
        if (run.checksums) {
            const std::string indexName = kSetIndexName;
            const std::string manifestName = ManifestName(name);
            if (!visit(SDiskItem{indexName, std::string_view(),
                                 static_cast<uint64_t>(run.indexBytes), false}) ||
                !visit(SDiskItem{manifestName, std::string_view(), manifest, false})) {
                return;
            }
        }
        if (run.recovery) {
            // Its record alone: its length is the share the Disk Size left out.
            const std::string recoveryName = RecoveryName(name);
            visit(SDiskItem{recoveryName, std::string_view(), 0, false});
        }
    }

private:
    const CFewestRun& run;
    const std::vector<uint32_t>& disk;
    const std::string& note;
    const std::string& name;
};

// A key for a disk's content, name and note together; the measurer keeps sizes by it, not a
// copy of each disk's list.
uint64_t DiskKey(const std::vector<uint32_t>& disk, const std::string& name,
                 const std::string& note)
{
    const auto mix = [](uint64_t h, uint64_t value) {
        // splitmix64's finaliser over the running value.
        uint64_t z = h ^ (value + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    uint64_t h = mix(std::hash<std::string_view>{}(name), std::hash<std::string_view>{}(note));
    h = mix(h, disk.size());
    for (const uint32_t i : disk) {
        h = mix(h, i);
    }
    return h;
}

} // namespace

bool CDiskMeasurer::MeasureAll(const std::vector<std::vector<uint32_t>>& disks,
                               const std::vector<std::string>& notes, int64_t diskSize,
                               std::vector<int64_t>& used, std::vector<size_t>& over)
{
    used.assign(disks.size(), 0);
    if (!accounting.IsMeasured()) {
        // Counted, not measured: one pass over the files in source order, each file's cost
        // being exactly what the allowance counts.
        const std::vector<uint32_t> diskOf = run.DiskOfFiles(disks);
        for (size_t d = 0; d < disks.size(); ++d) {
            used[d] = accounting.ItemCost({}, NoteFileBytes(notes[d]), false);
            if (run.checksums) {
                // The set index and the checksum list's lines for the note and the index
                // (each file's own line is in its cost).
                const std::string name = DiskName(d);
                used[d] += accounting.ItemCost({}, static_cast<uint64_t>(run.indexBytes), false) +
                           accounting.ItemCost({}, CFewestRun::ManifestFixedBytes(name), false);
            }
            if (run.recovery) {
                used[d] += accounting.ItemCost({}, 0, false);
            }
        }
        for (size_t i = 0; i < diskOf.size(); ++i) {
            if (diskOf[i] != kNoDisk) {
                used[diskOf[i]] += run.files[i].cost;
            }
        }
    }
    for (size_t d = 0; d < disks.size(); ++d) {
        if (!accounting.IsMeasured()) {
            if (used[d] > diskSize) {
                over.push_back(d);
            }
            continue;
        }
        if (clock && clock() >= deadline &&
            measured.find(DiskKey(disks[d], DiskName(d), notes[d])) == measured.end()) {
            // Out of time: the model's count, within the Disk Size as the packing made it.
            used[d] = diskSize - run.capacity;
            for (const uint32_t i : disks[d]) {
                used[d] += run.files[i].cost;
            }
            used[d] = std::min(used[d], diskSize);
            continue;
        }
        const std::optional<int64_t> size = MeasureOne(disks, d, notes[d]);
        if (!size) {
            return false;
        }
        used[d] = *size;
        if (used[d] > diskSize) {
            over.push_back(d);
        }
    }
    return true;
}

std::optional<int64_t> CDiskMeasurer::MeasureOne(const std::vector<std::vector<uint32_t>>& disks,
                                                 size_t d, const std::string& note)
{
    const std::string name = DiskName(d);
    const uint64_t key = DiskKey(disks[d], name, note);
    if (const auto found = measured.find(key); found != measured.end()) {
        return found->second;
    }
    host.SetStatus(StrFormat("Packing: %zu disks, no packing can use fewer than %lld...",
                             disks.size(), static_cast<long long>(lowerBound)));
    host.SetProgress(static_cast<double>(d) / static_cast<double>(disks.size()));
    std::string error;
    const std::optional<int64_t> size =
        accounting.Measure(CRunDiskItems(run, disks[d], note, name), name, error);
    if (!size) {
        host.MessageBox("Cannot measure " + name + ":\n" + error);
        return std::nullopt;
    }
    measured[key] = *size;
    return size;
}
