#include "spanner/output/HandToBurner.h"

#include "platform/common/CProcess.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/mastering/BackEnds.h"
#include "spanner/mastering/DiskMeasure.h"
#include "spanner/mastering/SourceCheck.h"
#include "spanner/output/BurnList.h"
#include "spanner/output/DiskEntryCheck.h"

#include <cstdio>
#include <unistd.h>

const char* const kLongNameWarning =
    "Warning: at least one file name is very long.\nYou may get errors.\n UDF or ISO 1999 would "
    "be a better choice";

std::string BurnerProgram(const std::string& folder)
{
    const std::string beside = folder + "/" + kBurnerName;
    if (!folder.empty() && access(beside.c_str(), X_OK) == 0 && IsFile(beside)) {
        return beside;
    }
    return kBurnerName;
}

bool HandToBurner(ISpannerHost& host, const SCommandSettings& settings, const OutputTools& tools,
                  const DiskLayout& layout, const std::string& label, bool& burnerSucceeded)
{
    burnerSucceeded = false;
    const auto entries = CheckDiskEntries(host, layout.entries, label, EntryList::kBurnList);
    if (!entries) {
        return false;
    }
    // What the scan saw must still be there, or the disc would not hold what the plan and its
    // index say. The files the write adds were made just now.
    const std::vector<DiskEntry> sourced = ScannedEntries(*entries);
    if (const std::string refusal = ChangedSourceRefusal(label, sourced, PlannedStates(sourced));
        !refusal.empty()) {
        host.MessageBox(refusal);
        return false;
    }
    const std::string listFile = settings.outputDirectory + kBurnListName;
    if (std::string error; !WriteWholeFile(listFile, FormatBurnList(*entries), error)) {
        std::remove(listFile.c_str());
        host.MessageBox("Error creating list of files:\n" + listFile +
                        "\nMake sure you have permission to write to that directory!");
        return false;
    }
    const size_t longest = LongestDiscPath(*entries);
    host.SetStatus("Writing " + label + " to disk");

    const OutputChoices& choices = settings.choices;
    std::string fileSystem;
    if (choices.useJoliet) {
        fileSystem = FormatSpec(DiskFormat::kBuilderJoliet).burnerOption;
        if (longest > kLongNameLimit) {
            host.MessageBox(kLongNameWarning);
        }
    } else if (choices.useUdf) {
        fileSystem = FormatSpec(DiskFormat::kBuilderUdf).burnerOption;
    } else {
        host.MessageBox(choices.useIso1999 ? "ISO 1999 support is not finished"
                                           : "Select a disc Format first (suggested: UDF)");
        return false;
    }

    // The image must fit the Disk Size before the burner makes it.
    if (const std::string refusal =
            OversizeImageRefusal(label, DiskFormatFor(choices), *entries, settings.DiskSizeBytes());
        !refusal.empty()) {
        std::remove(listFile.c_str());
        host.MessageBox(refusal);
        return false;
    }
    std::vector<std::string> args{kBurnerName};
    args.insert(args.end(), tools.burnerLeadingArgs.begin(), tools.burnerLeadingArgs.end());
    args.insert(args.end(),
                {fileSystem, "--media", "--file", listFile, "--label", label, "--t", "--q"});
    args.insert(args.end(), tools.burnerTrailingArgs.begin(), tools.burnerTrailingArgs.end());

    CProcess burner;
    if (std::string error; !burner.Start(BurnerProgram(tools.burnerFolder), args,
                                         CProcess::OutputMode::kInherit, error)) {
        host.MessageBox("Error launching internal buring engine!");
        std::remove(listFile.c_str());
        return false;
    }
    host.WaitUntil([&burner] { return !burner.IsRunning(std::chrono::milliseconds(10)); });
    std::remove(listFile.c_str());
    burnerSucceeded = burner.Succeeded();
    if (!burnerSucceeded) {
        host.MessageBox("The built-in burner " + burner.DescribeEnd() + " while writing " + label +
                        ".");
    }
    return true;
}
