#include "spanner/packing/FewestRepair.h"

#include "platform/common/TextFormat.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/packing/CDiskMeasurer.h"
#include "spanner/packing/CFewestRun.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// Rounds of measuring and moving before the packer gives up on a disk that will not fit.
constexpr int kRepairRounds = 50;

// Items leave each disk that is too large, smallest first, until the model says the disk fits
// again; returns them.
std::vector<uint32_t> TakeItemsOff(const CFewestRun& run, const std::vector<uint32_t>& itemOf,
                                   const std::vector<size_t>& over,
                                   const std::vector<int64_t>& used, int64_t diskSize,
                                   std::vector<std::vector<uint32_t>>& disks)
{
    std::vector<uint32_t> pool;
    for (const size_t d : over) {
        std::vector<uint32_t> items;
        for (const uint32_t i : disks[d]) {
            if (items.empty() || items.back() != itemOf[i]) {
                items.push_back(itemOf[i]);
            }
        }
        if (items.size() < 2) {
            continue; // one item alone stays: it fitted the model, so only folders pushed it
        }
        std::stable_sort(items.begin(), items.end(),
                         [&](uint32_t a, uint32_t b) { return run.itemCost[a] < run.itemCost[b]; });
        int64_t freed = 0;
        std::set<uint32_t> leaving;
        for (size_t k = 0; k + 1 < items.size() && freed < used[d] - diskSize; ++k) {
            freed += run.itemCost[items[k]];
            leaving.insert(items[k]);
            pool.push_back(items[k]);
        }
        std::erase_if(disks[d], [&](uint32_t i) { return leaving.count(itemOf[i]) != 0; });
    }
    return pool;
}

// The items taken off go, largest first, to the disk with the least room that holds them (never
// one that was too large or holds a piece of its own), else to a new disk; then the disks are
// put back in source order.
void PlaceItems(const CFewestRun& run, const std::vector<uint32_t>& itemOf,
                const std::vector<size_t>& over, const std::vector<int64_t>& used, int64_t diskSize,
                std::vector<uint32_t>& pool, std::vector<std::vector<uint32_t>>& disks)
{
    std::stable_sort(pool.begin(), pool.end(),
                     [&](uint32_t a, uint32_t b) { return run.itemCost[a] > run.itemCost[b]; });
    std::vector<int64_t> room(disks.size());
    for (size_t d = 0; d < disks.size(); ++d) {
        const bool wasOver = std::find(over.begin(), over.end(), d) != over.end();
        const bool ownPiece = !disks[d].empty() && run.ownDisk[itemOf[disks[d].front()]];
        room[d] = wasOver || ownPiece ? 0 : diskSize - used[d];
    }
    for (const uint32_t k : pool) {
        const int64_t cost = run.ItemAddCost(k);
        size_t target = disks.size();
        for (size_t d = 0; d < disks.size(); ++d) {
            if (room[d] >= cost && (target == disks.size() || room[d] < room[target])) {
                target = d;
            }
        }
        if (target == disks.size()) {
            disks.emplace_back();
            room.push_back(run.capacity);
        }
        for (uint32_t i = run.itemStart[k]; i < run.itemStart[k + 1]; ++i) {
            disks[target].push_back(i);
        }
        room[target] -= cost;
    }
    for (auto& disk : disks) {
        std::sort(disk.begin(), disk.end());
    }
    std::erase_if(disks, [](const auto& disk) { return disk.empty(); });
    std::sort(disks.begin(), disks.end(),
              [](const auto& a, const auto& b) { return a.front() < b.front(); });
}

} // namespace

std::optional<SFewestPlan> MakeFewestPlan(ISpannerHost& host, CFewestRun& run,
                                          const CDiskAccounting& accounting, int64_t diskSize,
                                          const CFewestBins::Options& options, int64_t& lowerBound)
{
    // The time limit bounds the search and the measuring together.
    const auto clock =
        options.clock ? options.clock : [] { return std::chrono::steady_clock::now(); };
    const auto deadline = clock() + options.timeLimit;
    std::vector<std::vector<uint32_t>> disks;
    {
        CFewestBins::Result packed = run.PackItems(options);
        lowerBound = packed.lowerBound;
        disks = run.DisksOf(packed.bins);
    }
    std::vector<int64_t>().swap(run.least);

    // Every disk is measured as it will be written, and where one is too large its smallest
    // items move to disks with room, or to a new disk, until all fit.
    std::vector<int64_t> used;
    std::vector<std::string> notes;
    {
        std::vector<uint32_t> itemOf(run.files.size());
        for (uint32_t k = 0; k + 1 < run.itemStart.size(); ++k) {
            std::fill(itemOf.begin() + run.itemStart[k], itemOf.begin() + run.itemStart[k + 1], k);
        }
        CDiskMeasurer measurer(host, accounting, run, lowerBound);
        measurer.SetDeadline(deadline, clock);
        for (int round = 0;; ++round) {
            notes = run.Notes(disks);
            std::vector<size_t> over;
            if (!measurer.MeasureAll(disks, notes, diskSize, used, over)) {
                return std::nullopt;
            }
            if (over.empty()) {
                break;
            }
            if (round == kRepairRounds) {
                host.MessageBox(StrFormat("Could not fit every disk to the Disk Size after %d "
                                          "rounds of moving files; the plan is not changed.",
                                          kRepairRounds));
                return std::nullopt;
            }
            std::vector<uint32_t> pool = TakeItemsOff(run, itemOf, over, used, diskSize, disks);
            PlaceItems(run, itemOf, over, used, diskSize, pool, disks);
        }
    }

    SFewestPlan result;
    result.leftOut = run.leftOut;
    result.plan.resize(disks.size());
    for (size_t d = 0; d < disks.size(); ++d) {
        result.plan[d].usedSize = used[d];
        result.plan[d].note = std::move(notes[d]);
        result.unused += diskSize - used[d];
    }
    const std::vector<uint32_t> diskOf = run.DiskOfFiles(disks);
    // The lists go before the entries come, which are the largest part of the plan.
    std::vector<uint32_t> counts(disks.size());
    for (size_t d = 0; d < disks.size(); ++d) {
        counts[d] = static_cast<uint32_t>(disks[d].size());
    }
    std::vector<std::vector<uint32_t>>().swap(disks);
    std::vector<std::string>().swap(notes);
    for (size_t d = 0; d < counts.size(); ++d) {
        result.plan[d].entries.reserve(counts[d]);
    }
    for (uint32_t i = 0; i < diskOf.size(); ++i) {
        if (diskOf[i] != kNoDisk) {
            result.plan[diskOf[i]].entries.push_back(
                EntryOf(run.Record(run.files[i]), run.DiscPath(run.files[i])));
        }
    }
    return result;
}
