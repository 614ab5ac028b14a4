/*
 * Hands one planned disk to the external burner and turns what it reports into a disk outcome.
 * HandToBurner checks the entries and refuses when sources changed since the scan, when no usable
 * format is chosen, or when the image would exceed the Disk Size. It then writes a burn list and
 * an empty result file as work files, builds the burner's argument list and starts it with
 * standard output sent to standard error. After the host's wait loop sees the process end, the
 * result file is read and BurnerOutcome combines its lines with the exit status. Both work files
 * are deleted by their destructors when HandToBurner returns.
 */
#include "spanner/output/HandToBurner.h"

#include "platform/common/CProcess.h"
#include "platform/common/FileRead.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/mastering/BackEnds.h"
#include "spanner/mastering/DiskMeasure.h"
#include "spanner/mastering/SourceCheck.h"
#include "spanner/output/BurnList.h"
#include "spanner/output/DiskEntryCheck.h"
#include "spanner/output/WorkFile.h"

#include <cstdlib>
#include <optional>

#include <cstdio>
#include <unistd.h>

namespace {

// A result file holds a line per burn: a few of them.
constexpr uint64_t kMaxResultBytes = 1 << 20;

} // namespace

// Shown only when Joliet is chosen and the longest disc path is over kLongNameLimit; the burn
// still goes ahead.
const char* const kLongNameWarning =
    "Warning: at least one file name is very long.\nYou may get errors.\n UDF or ISO 1999 would "
    "be a better choice";

// An empty folder gives the bare name with no checks. Otherwise folder + "/korvex" must be
// executable by this process and a regular file, so a directory of that name is passed over. For
// example, "/opt/m" yields "/opt/m/korvex" only when that file can be run.
std::string BurnerProgram(const std::string& folder)
{
    const std::string beside = folder + "/" + kBurnerName;
    if (!folder.empty() && access(beside.c_str(), X_OK) == 0 && IsFile(beside)) {
        return beside;
    }
    return kBurnerName;
}

// The first word of each line, up to its first space, is kept as lastWord. A "burned" line reads
// "burned N path": N is the count of files left out, and in the path a backslash escapes the next
// character, with "\n" meaning a line feed. Tracing "burned 2 /t/a\nb" gives kWrittenLeftOut, why
// "2 files could not be read" and written "/t/a", a line feed, then "b". With no burned line, the
// last line's word decides the reason, then the exit status.
SDiskOutcome BurnerOutcome(const std::string& resultText, bool exitedZero,
                           const std::string& describedEnd)
{
    // Each burn of the disk appended a line: one burn that made the disc is enough.
    std::optional<SDiskOutcome> burned;
    std::string lastWord;
    size_t start = 0;
    while (start < resultText.size()) {
        size_t end = resultText.find('\n', start);
        // A last line without a line feed is still read; a text that ends with one stops here
        // without an empty line, so lastWord stays the last real line's word.
        if (end == std::string::npos) {
            end = resultText.size();
        }
        const std::string line = resultText.substr(start, end - start);
        start = end + 1;
        const size_t blank = line.find(' ');
        const std::string word = line.substr(0, blank);
        lastWord = word;
        // lastWord is already set, so a non-burned line, or a bare "burned" with no space, still
        // counts for the fallback reasons below.
        if (word != "burned" || blank == std::string::npos) {
            continue;
        }
        const size_t pathAt = line.find(' ', blank + 1);
        // A count that is not a number parses as 0 and so reads as a clean burn. When there is no
        // path, substr takes the rest of the line.
        const unsigned long long leftOut =
            std::strtoull(line.substr(blank + 1, pathAt - blank - 1).c_str(), nullptr, 10);
        SDiskOutcome outcome;
        outcome.end = leftOut == 0 ? DiskEnd::kWritten : DiskEnd::kWrittenLeftOut;
        if (leftOut > 0) {
            outcome.why = std::to_string(leftOut) +
                          (leftOut == 1 ? " file could not be read" : " files could not be read");
        }
        if (pathAt != std::string::npos) {
            for (size_t i = pathAt + 1; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    outcome.written += line[++i] == 'n' ? '\n' : line[i];
                } else {
                    outcome.written += line[i];
                }
            }
        }
        // A later burn replaces the kept one only while the kept one is not fully written: the
        // first clean burn wins, otherwise the last burn with files left out.
        if (!burned || burned->end != DiskEnd::kWritten) {
            burned = outcome;
        }
    }
    if (burned) {
        return *burned;
    }
    SDiskOutcome outcome;
    if (lastWord == "cancelled") {
        outcome.why = "the burn was cancelled";
    } else if (lastWord == "failed") {
        outcome.why = "the burn failed";
    } else if (exitedZero) {
        outcome.why = "closed without burning";
    } else {
        outcome.why = "the built-in burner " + describedEnd;
    }
    return outcome;
}

// The outcome is preset to not-written with a reason, so the early returns that set no reason of
// their own keep that one. True only once the burner has been started and waited for.
bool HandToBurner(ISpannerHost& host, const SCommandSettings& settings, const OutputTools& tools,
                  const DiskLayout& layout, const std::string& label, SDiskOutcome& outcome)
{
    outcome = SDiskOutcome{DiskEnd::kNotWritten, "its files could not be handed over", {}};
    const auto entries = CheckDiskEntries(host, layout.entries, label, EntryList::kBurnList);
    if (!entries) {
        return false;
    }
    // What the scan saw must still be there, or the disc would not hold what the plan and its
    // index say. The files the write adds were made just now.
    const std::vector<DiskEntry> sourced = ScannedEntries(*entries);
    if (const std::string refusal = ChangedSourceRefusal(label, sourced); !refusal.empty()) {
        host.MessageBox(refusal);
        outcome.why = "files changed since the scan";
        return false;
    }
    // Used only for the Joliet long-name warning.
    const size_t longest = LongestDiscPath(*entries);
    const OutputChoices& choices = settings.choices;
    std::string fileSystem;
    // Joliet is tested before UDF, so it wins when both are set; ISO 1999 alone, or no format, is
    // refused.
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
        outcome.why = "no format chosen";
        return false;
    }

    // The image must fit the Disk Size before the burner makes it.
    if (const std::string refusal =
            OversizeImageRefusal(label, DiskFormatFor(choices), *entries, settings.DiskSizeBytes(),
                                 RecoveryShare(choices));
        !refusal.empty()) {
        host.MessageBox(refusal);
        outcome.why = "its image would be larger than the Disk Size";
        return false;
    }
    // Names of this run's own: another run writing into the folder cannot take them.
    CWorkFile listFile;
    if (std::string error; !listFile.Make(settings.outputDirectory, kBurnListName, ".burn",
                                          FormatBurnList(*entries), error)) {
        host.MessageBox("Error creating list of files in\n" + settings.outputDirectory + "\n" +
                        error + "\nMake sure you have permission to write to that directory!");
        // Returns false with the preset "could not be handed over" reason.
        return false;
    }
    CWorkFile resultFile;
    // Made empty; the burner learns its name from --result and writes its lines there.
    if (std::string error;
        !resultFile.Make(settings.outputDirectory, ".korvex-result", "", "", error)) {
        host.MessageBox("Error creating a file in\n" + settings.outputDirectory + "\n" + error +
                        "\nMake sure you have permission to write to that directory!");
        return false;
    }
    host.SetStatus("Writing " + label + " to disk");

    // argv[0] is the bare name even when BurnerProgram picks a full path to run.
    std::vector<std::string> args{kBurnerName};
    args.insert(args.end(), tools.burnerLeadingArgs.begin(), tools.burnerLeadingArgs.end());
    // The order is fixed: batch leading arguments, the format option, the burner's own options, an
    // optional --recovery, then the batch trailing arguments.
    args.insert(args.end(), {fileSystem, "--media", "--file", listFile.Path(), "--label", label,
                             "--t", "--q", "--result", resultFile.Path()});
    // Only a positive share adds --recovery.
    if (const int share = RecoveryShare(choices); share > 0) {
        args.insert(args.end(), {"--recovery", std::to_string(share)});
    }
    args.insert(args.end(), tools.burnerTrailingArgs.begin(), tools.burnerTrailingArgs.end());

    CProcess burner;
    // Korvex names its image on its standard output; ours may carry the plan, so that goes to
    // standard error, beside the rest of what it says.
    if (std::string error; !burner.StartWithOutputTo(BurnerProgram(tools.burnerFolder), args,
                                                     STDERR_FILENO, -1, error)) {
        host.MessageBox("Error launching internal buring engine!");
        outcome.why = "the built-in burner could not be started";
        return false;
    }
    // The host keeps polling until IsRunning, which waits up to 10 ms each time, reports the
    // process gone.
    host.WaitUntil([&burner] { return !burner.IsRunning(std::chrono::milliseconds(10)); });
    std::string resultText;
    // If the read fails, the text is emptied so nothing partial is parsed, and BurnerOutcome then
    // goes by the exit status alone.
    if (std::string error; !ReadWholeFile(resultFile.Path(), kMaxResultBytes, resultText, error)) {
        resultText.clear();
    }
    outcome = BurnerOutcome(resultText, burner.Succeeded(), burner.DescribeEnd());
    // A separate message is shown only when nothing was written and the exit was nonzero; a burn
    // that was written but exited nonzero shows none.
    if (outcome.end == DiskEnd::kNotWritten && !burner.Succeeded()) {
        host.MessageBox("The built-in burner " + burner.DescribeEnd() + " while writing " + label +
                        ".");
    }
    return true;
}
