#include "spanner/packing/CReorderSearch.h"

#include "platform/common/TextFormat.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/packing/CDiskPacker.h"

#include <algorithm>
#include <ctime>
#include <numeric>

namespace {

// Waste of one order when every unit moves whole: the free space left on each disk. Sums are
// 64-bit because a hundred disks' worth of KiB, or a long list's waste, overflows 32 bits;
// indices are 32-bit, which halves what the loop moves through the cache.
inline uint64_t SimulateWaste(const std::vector<uint32_t>& perm, const uint32_t* sizesKB,
                              uint64_t diskKB)
{
    uint64_t used = 0;
    uint64_t waste = 0;
    for (const uint32_t u : perm) {
        const uint64_t size = sizesKB[u];
        if (used + size > diskKB) {
            waste += diskKB - used;
            used = size;
        } else {
            used += size;
        }
    }
    return waste + (diskKB - used);
}

// The generator gives 0..32767, so a 32-bit remainder picks the same place as a wider one.
inline void Shuffle(std::vector<uint32_t>& perm, CRuntimeRandom& random)
{
    const auto n = static_cast<uint32_t>(perm.size());
    for (uint32_t p = 0; p < n; ++p) {
        const uint32_t r = static_cast<uint32_t>(random.Rand()) % n;
        std::swap(perm[p], perm[r]);
    }
}

} // namespace

uint32_t CReorderSearch::TriesForKeys(ModifierKeys keys)
{
    uint32_t tries = keys.shift ? 3000000 : 30000;
    if (keys.ctrl) {
        tries *= 10;
    }
    return tries;
}

bool CReorderSearch::ReorderKeepFolders(const std::vector<SourceItem>& sources)
{
    return ReorderSearch(UnitsOfSources(sources));
}

bool CReorderSearch::ReorderFlat(const std::vector<SourceItem>& sources)
{
    return ReorderSearch(UnitsOfFiles(sources));
}

bool CReorderSearch::ReorderSearch(std::span<const PackUnit> units)
{
    CRuntimeRandom random(seed ? *seed : static_cast<uint32_t>(std::time(nullptr)));
    const SCommandSettings settings = host.GetSettings();
    const int64_t diskBytes = CDiskPacker::RoomBeforeRecovery(settings);
    const uint32_t tries = triesOverride ? *triesOverride : TriesForKeys(host.GetModifierKeys());

    if (units.empty()) {
        host.MessageBox("Add files to the list on the left, then press this button");
        return false;
    }
    if (!packer.CheckDiskSize(settings)) {
        return false;
    }
    // The room every disk keeps for its checksum list and the set index is not the files'.
    const int64_t reserve = packer.ChecksumReserve(units, settings) +
                            (RecoveryShare(settings.choices) > 0 ? kFileAllowanceBytes : 0);
    const uint64_t diskKB = static_cast<uint64_t>(std::max<int64_t>(diskBytes - reserve, 0)) / 1024;

    std::vector<uint32_t> sizesKB(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        int64_t unitSize = units[i].totalSize;
        if (reserve > 0) {
            for (const FileRecord& record : units[i].Files()) {
                unitSize += packer.ChecksumLineCost(record, units[i].RootFolder(), settings);
            }
        }
        const uint64_t sizeKB = static_cast<uint64_t>(std::max<int64_t>(unitSize, 0)) / 1024;
        if (sizeKB > diskKB) {
            host.MessageBox("Cannot use this organization: one of the source files/folders is too "
                            "large to fit on one disk:\n" +
                            std::string(units[i].Path()));
            return false;
        }
        sizesKB[i] = static_cast<uint32_t>(sizeKB);
    }

    // A unit takes far more memory than four bytes of index: no list reaches 2^32 units.
    std::vector<uint32_t> perm(units.size());
    std::iota(perm.begin(), perm.end(), uint32_t{0});
    std::vector<uint32_t> best;
    uint64_t bestWaste = diskKB * 100;
    // A try count below 100 still reports at every try instead of dividing by zero.
    const uint32_t reportEvery = std::max<uint32_t>(tries / 100, 1);

    for (uint32_t t = 0; t < tries; ++t) {
        Shuffle(perm, random);
        const uint64_t waste = SimulateWaste(perm, sizesKB.data(), diskKB);
        if (waste < bestWaste) {
            best.swap(perm);
            bestWaste = waste;
            perm.resize(units.size());
            std::iota(perm.begin(), perm.end(), uint32_t{0});
        }
        if (waste < diskKB) {
            host.MessageBox(StrFormat("Best result possible after %u tries", t));
            break;
        }
        if (t % reportEvery == 0) {
            const double percent = static_cast<double>(t) * 100.0 / tries;
            host.SetStatus(
                StrFormat("%1.0f percent done trying to find better organization", percent));
            host.SetProgress(percent / 100.0);
        }
    }

    // The search's own lists go before the plan is made beside the units.
    std::vector<uint32_t>().swap(perm);
    std::vector<uint32_t>().swap(sizesKB);
    if (best.empty()) {
        // Nothing beat the bound of a hundred disks' worth of waste: pack as given, and say so.
        best.resize(units.size());
        std::iota(best.begin(), best.end(), uint32_t{0});
        packer.PackDisks(std::span<const uint32_t>(best), units, settings);
        host.SetStatus("Done! No organization wasted less than 100 disks' worth of space, so the "
                       "files were packed in their given order.");
        return true;
    }
    packer.PackDisks(std::span<const uint32_t>(best), units, settings);
    host.SetStatus(StrFormat("Done! Wasted space: %lluMB. If you want to try harder hold down "
                             "SHIFT and click button again (+Ctrl to try really hard)",
                             static_cast<unsigned long long>(bestWaste / 1024)));
    return true;
}
