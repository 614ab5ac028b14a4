#include "spanner/app/RunBatch.h"

#include "platform/common/CIniProfile.h"
#include "platform/common/FileRead.h"
#include "platform/common/FileWrite.h"
#include "platform/common/TextFormat.h"
#include "spanner/app/CBatchHost.h"
#include "spanner/archive/ArchivedSets.h"
#include "spanner/catalogue/CSourceCatalogue.h"
#include "spanner/mastering/NameChanges.h"
#include "spanner/output/CWriteDriver.h"
#include "spanner/packing/CDiskPacker.h"
#include "spanner/packing/CFewestPacker.h"
#include "spanner/packing/CReorderSearch.h"
#include "spanner/packing/PlanRefit.h"
#include "spanner/packing/SplitLarge.h"
#include "spanner/plan/PlanJson.h"
#include "spanner/settings/SpannerSettings.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// The image-file recorder whose blank disc first holds a disk of this size.
std::string ImageRecorderFor(int64_t diskSizeMB)
{
    if (diskSizeMB <= 700) {
        return "image:CD-R";
    }
    if (diskSizeMB <= 4481) {
        return "image:DVD+R";
    }
    if (diskSizeMB <= 8150) {
        return "image:DVD+R-DL";
    }
    if (diskSizeMB <= 23790) {
        return "image:BD-R";
    }
    return "image:BD-R-DL";
}

// The write flags act as the window's buttons would: the back end's click, then the format's.
void ApplyWriteChoices(const BatchOptions& options, SCommandSettings& settings)
{
    OutputChoices& choices = settings.choices;
    if (options.backend) {
        ClickChoice(choices, *options.backend);
    }
    if (options.format) {
        if (const FormatClick click = *options.format) {
            ClickChoice(choices, *click);
        } else {
            choices.useUdf = choices.useJoliet = choices.useIso1999 = false;
        }
    }
    if (options.launch) {
        choices.launchBurner = *options.launch;
    }
    if (options.checksums) {
        choices.addChecksums = *options.checksums;
    }
    if (options.recoveryPercent) {
        choices.addRecovery = *options.recoveryPercent != 0;
        if (choices.addRecovery) {
            choices.recoveryPercent = *options.recoveryPercent;
        }
    }
    if (options.outputDirectory) {
        settings.outputDirectory = WithClosingSlash(*options.outputDirectory);
    }
}

// Writes the disks the options ask for; the exit status (2 for a disk the plan does not hold).
int WriteDisks(const BatchOptions& options, CBatchHost& host, const CDiskPacker& packer)
{
    if (const size_t disks = packer.Plan().size();
        options.write == WriteMode::kIndex && options.writeIndex >= disks) {
        host.MessageBox(StrFormat("--write %zu: the plan has no such disk; ", options.writeIndex) +
                        (disks == 0 ? std::string("it has none")
                                    : StrFormat("give a number from 0 to %zu", disks - 1)));
        return 2;
    }
    OutputTools tools = DefaultOutputTools();
    // Without a window the burner runs headless and writes images: no drive is needed.
    tools.burnerLeadingArgs = {"--batch"};
    // The plan's time makes the images' times, so a disk made again from it is the same image.
    tools.burnerTrailingArgs = {"--recorder", ImageRecorderFor(host.GetSettings().diskSizeMB),
                                "--volume-time", std::to_string(packer.Identity().plannedAt)};
    CWriteDriver driver(host, packer.Plan(), tools);
    driver.SetIdentity(packer.Identity());
    if (options.write == WriteMode::kAll) {
        driver.WriteAll();
    } else {
        driver.WriteSelected(options.writeIndex);
    }
    host.EndCommand();
    return driver.AnyFailed() ? 1 : 0;
}

// Whether the disks to write still fit when the write's back end or format is not the one the
// plan was made for: measured again as the other one writes them; a message names each that
// does not. A plan written as it was made was measured when it was packed.
bool StillFits(const BatchOptions& options, const SSavedPlan& saved,
               const SCommandSettings& settings, CBatchHost& host)
{
    if (!MeasureAgainFor(saved.setup.choices, settings.choices)) {
        return true;
    }
    const DiskFormat format = DiskFormatFor(settings.choices);
    std::vector<size_t> indexes;
    for (size_t i = 0; i < saved.plan.size(); ++i) {
        if (options.write == WriteMode::kAll || i == options.writeIndex) {
            indexes.push_back(i);
        }
    }
    host.SetStatus(std::string("Measuring the disks again as ") + DiskFormatName(format) + "...");
    std::vector<SDiskOverSize> over;
    std::string error;
    if (!FindDisksOverSize(saved.plan, indexes, saved.setup.identity, saved.diskSize, format,
                           settings.choices.addChecksums, RecoveryShare(settings.choices),
                           DefaultOutputTools().dataFolder, over, error)) {
        host.MessageBox(error);
        return false;
    }
    if (!over.empty()) {
        host.MessageBox(DescribeDisksOverSize(over, saved.diskSize, format));
        return false;
    }
    return true;
}

// Writes disks of a saved plan as they were planned: no scan, no packing. The back end may be
// another; a file that changed or vanished since fails its disk by name.
int WriteFromPlan(const BatchOptions& options, SCommandSettings settings, CBatchHost& host)
{
    constexpr uint64_t kPlanLimit = kMaxPlanBytes;
    std::string text;
    std::string error;
    if (!ReadWholeFile(*options.planPath, kPlanLimit, text, error)) {
        host.MessageBox("Cannot read the plan " + *options.planPath + ": " + error);
        return 2;
    }
    std::optional<SSavedPlan> saved = PlanFromJson(std::move(text), error);
    if (!saved) {
        host.MessageBox("Cannot write from " + *options.planPath + ": " + error);
        return 2;
    }
    // A plan's Disk Size was checked when it was read: a whole number of MB within the limit.
    settings.diskSizeMB = static_cast<int32_t>(saved->diskSize / 1048576);
    settings.choices = saved->setup.choices;
    ApplyWriteChoices(options, settings);
    host.SetSettings(settings);
    if (!StillFits(options, *saved, settings, host)) {
        return 1;
    }
    CDiskPacker packer(host);
    packer.SetPlan(std::move(saved->plan), saved->setup.identity);
    return WriteDisks(options, host, packer);
}

// Leaves out of `sources` the files the earlier sets' indexes hold unchanged, says how many, and
// names those sets in the settings; false when an index cannot be read.
bool LeaveOutArchivedSets(CBatchHost& host, const std::vector<std::string>& indexes,
                          SCommandSettings& settings, std::vector<SourceItem>& sources)
{
    CArchivedSets archived;
    for (const std::string& path : indexes) {
        if (std::string error; !archived.AddIndexFile(path, error)) {
            host.MessageBox("Cannot read the set index " + path + ": " + error);
            return false;
        }
    }
    for (const std::string& notice : archived.Notices()) {
        host.MessageBox(notice);
    }
    settings.parentSets = archived.SetIds();
    host.SetSettings(settings);
    host.SetStatus(DescribeLeftOutArchived(LeaveOutArchived(sources, archived)));
    host.EndCommand();
    return true;
}

} // namespace

int RunBatch(const BatchOptions& options)
{
    CBatchHost host(stderr, isatty(fileno(stderr)) != 0);
    // Defaults come from the window's profile; the batch mode never writes it.
    CIniProfile profile;
    if (std::string refused; !profile.Load(SpannerProfilePath(), &refused) && !refused.empty()) {
        host.MessageBox("The settings profile " + SpannerProfilePath() + " was not read (" +
                        refused + "); the defaults are used.");
    }
    const SpannerSettings profileSettings = LoadSpannerSettings(profile);
    SCommandSettings settings{ParseDiskSizeField(profileSettings.diskSize), profileSettings.choices,
                              WithClosingSlash(profileSettings.outputDirectory)};
    settings.splitLarge = options.splitLarge.value_or(profileSettings.splitLarge);
    if (options.planPath) {
        return WriteFromPlan(options, settings, host);
    }
    if (options.diskSizeMB) {
        settings.diskSizeMB = *options.diskSizeMB;
    }
    // The profile's Disk Size (the option's was checked with the arguments) before any scan.
    if (const std::string refusal = CDiskPacker::DiskSizeRefusal(settings.diskSizeMB);
        !refusal.empty()) {
        host.MessageBox(refusal + " Give it with --disk-size MB.");
        return 2;
    }
    // Before packing: the fewest-disks command measures disks in the chosen format.
    ApplyWriteChoices(options, settings);
    host.SetSettings(settings);
    bool ok = true;

    // Let go of once packed: the plan shares the paths it holds, and a million records are
    // more than the plan's text and the write need beside it.
    std::optional<CSourceCatalogue> catalogue(std::in_place, host);
    ok &= catalogue->AddDroppedPaths(options.paths);
    host.EndCommand();
    std::vector<SourceItem> unarchived;
    if (!options.skipArchived.empty()) {
        unarchived = catalogue->Sources();
        if (!LeaveOutArchivedSets(host, options.skipArchived, settings, unarchived)) {
            return 2;
        }
    }
    if (settings.splitLarge && options.skipArchived.empty()) {
        unarchived = catalogue->Sources();
    }
    CDiskPacker packer(host);
    CSplitLarge splitter;
    if (settings.splitLarge) {
        const int64_t reserve = packer.ChecksumReserve(UnitsOfSources(unarchived), settings);
        splitter.Split(unarchived, CSplitLarge::PieceLength(
                                       CDiskPacker::RoomBeforeRecovery(settings), reserve));
    }
    const std::vector<SourceItem>& sources =
        options.skipArchived.empty() && !settings.splitLarge ? catalogue->Sources() : unarchived;

    CReorderSearch search(host, packer);
    search.SetSeed(options.seed);
    search.SetTries(options.tries);
    CFewestPacker fewest(host, packer, DefaultOutputTools().dataFolder);
    fewest.SetSeed(options.seed.value_or(1));
    if (options.timeLimitMs) {
        fewest.SetTimeLimit(std::chrono::milliseconds(*options.timeLimitMs));
    }
    std::optional<int64_t> lowerBound;
    switch (options.pack) {
    case PackMode::kInOrder:
        ok &= packer.PackInOrder(sources);
        break;
    case PackMode::kKeepFolders:
        ok &= search.ReorderKeepFolders(sources);
        break;
    case PackMode::kFlat:
        ok &= search.ReorderFlat(sources);
        break;
    case PackMode::kFewest:
    case PackMode::kFewestKeepFolders:
        if (fewest.PackFewest(sources, options.pack == PackMode::kFewestKeepFolders)) {
            lowerBound = fewest.LowerBound();
        } else {
            ok = false;
        }
        break;
    }
    ok &= packer.LeftOutCount() == 0;
    splitter.ResolvePieces(packer.Plan());
    host.EndCommand();
    catalogue.reset();

    if (options.jsonPath) {
        const int64_t diskSize = settings.DiskSizeBytes();
        // The recovery data's share is no room for files.
        const int64_t room = CDiskPacker::RoomBeforeRecovery(settings);
        int64_t unused = 0;
        for (const DiskLayout& layout : packer.Plan()) {
            unused += room - layout.usedSize;
        }
        const SPlanSetup setup{packer.Identity(), settings.choices,
                               PlanNameChangesFor(packer.Plan(), DiskFormatFor(settings.choices))};
        // Written as it is formatted: a million entries' text never sits whole in memory.
        const auto writePlan = [&](const TextSink& sink) {
            return WritePlanJson(sink, diskSize, unused, host.LastStatus(), packer.Plan(),
                                 lowerBound, &setup);
        };
        if (*options.jsonPath == "-") {
            const bool written = writePlan([](std::string_view piece) {
                return std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
            });
            if (std::fflush(stdout) != 0 || !written) {
                std::fprintf(stderr, "mavrel: cannot write the plan to standard output\n");
                ok = false;
            }
        } else {
            COutputFile file;
            std::string error;
            if (!file.Open(*options.jsonPath, error) ||
                !writePlan([&](std::string_view piece) { return file.Write(piece, error); }) ||
                !file.Commit(error)) {
                std::fprintf(stderr, "mavrel: cannot write the plan to %s: %s\n",
                             options.jsonPath->c_str(), error.c_str());
                ok = false;
            }
        }
    }
    if (options.write != WriteMode::kNone) {
        if (const int status = WriteDisks(options, host, packer); status != 0) {
            return status;
        }
    }
    // The run is done: the plan, its paths and the searches' tables die with the process, as
    // freeing a million entries one at a time would only cost time. They are still reachable
    // from this frame, so a leak check finds nothing.
    std::fflush(nullptr);
    std::exit(ok ? 0 : 1);
}
