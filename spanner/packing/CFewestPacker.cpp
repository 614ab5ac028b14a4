/*
 * Runs the "Fewest disks" command from start to end. It checks the input and the disk size and
 * prepares the measuring for the chosen format. It then builds a CFewestRun that turns the dropped
 * items into priced items and a lower bound, and hands it to MakeFewestPlan with the search
 * options. Last it gives the plan to the disk packer and reports the count against the bound. The
 * run and its inputs live only inside one block, so the run is gone before the plan is installed.
 */
#include "spanner/packing/CFewestPacker.h"

#include "platform/common/TextFormat.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/packing/CDiskPacker.h"
#include "spanner/packing/CFewestBins.h"
#include "spanner/packing/CFewestRun.h"
#include "spanner/packing/FewestRepair.h"

#include <optional>

namespace {

constexpr const char* kDragFirstHint =
    "First, drag the files you want to burn into the list at left";

} // namespace

bool CFewestPacker::PackFewest(const std::vector<SourceItem>& sources, bool keepFolders)
{
    // With nothing to pack the command stops with a hint and a beep, and the current plan is left
    // as it is.
    if (sources.empty()) {
        host.SetStatus(kDragFirstHint);
        host.Beep(200, 300);
        return false;
    }
    const SCommandSettings settings = host.GetSettings();
    if (!packer.CheckDiskSize(settings)) {
        return false;
    }
    // Recovery data is sized from the rest of the image: the disks are packed and measured
    // against the room that leaves.
    const int64_t diskSize = CDiskPacker::RoomBeforeRecovery(settings);
    CDiskAccounting accounting(DiskFormatFor(settings.choices), scripts);
    // Preparing the measuring can fail for the chosen format; then no plan is made at all.
    if (std::string error; !accounting.Prepare(error)) {
        host.MessageBox("Cannot measure the disks for the chosen format:\n" + error);
        return false;
    }

    CFewestBins::Options options;
    options.seed = seed;
    options.timeLimit = timeLimit;
    options.clock = clock;
    // Each progress report shows the best count so far and the bound as a status line.
    options.onProgress = [this](size_t bins, int64_t bound) {
        host.SetStatus(StrFormat("Packing: %zu disks, no packing can use fewer than %lld...", bins,
                                 static_cast<long long>(bound)));
    };
    std::optional<SFewestPlan> made;
    {
        // The run's calls must come in this order, since each one reads what the one before it
        // filled; recovery is set before CollectFiles because that call takes the recovery file's
        // room off each disk.
        CFewestRun run(host, sources, accounting, diskSize, settings.choices.addChecksums,
                       settings.parentSets.size());
        run.recovery = RecoveryShare(settings.choices) > 0;
        run.CollectFiles();
        run.LeaveOutTooLarge();
        run.MakeItems(keepFolders);
        run.CountLeast();
        // The lowerBound member is passed in here and read afterwards for the final text.
        made = MakeFewestPlan(host, run, accounting, diskSize, options, lowerBound);
    }
    if (!made) {
        return false;
    }
    // The count and the unused space are read before the plan is moved into the packer and the
    // result is dropped.
    const size_t count = made->plan.size();
    const int64_t unused = made->unused;
    packer.SetPlan(std::move(made->plan), made->leftOut);
    made.reset();
    packer.FillDiskList(settings);
    // Kept together, folders may need more disks than the files alone: the texts say which.
    const char* const kept = keepFolders ? " with top-level folders kept together" : "";
    // With 5 disks and a bound of 5 the text says "the fewest possible"; with a bound of 4 it
    // gives the bound and the unused space in MB, so 3,145,728 bytes shows as 3MB.
    if (static_cast<int64_t>(count) <= lowerBound) {
        host.SetStatus(StrFormat("Done! %zu disks, the fewest possible%s.", count, kept));
    } else {
        host.SetStatus(StrFormat("Done! %zu disks; no packing%s can use fewer than %lld. Unused "
                                 "space: %lldMB.",
                                 count, kept, static_cast<long long>(lowerBound),
                                 static_cast<long long>(unused / 1048576)));
    }
    return true;
}
