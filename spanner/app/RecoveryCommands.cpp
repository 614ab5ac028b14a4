/*
 * Runs the repair command and prints the recovery line of a single image. Both drive the recovery
 * library the same way: a CBatchHost on standard error shows each step through OptionsShowing's
 * progress callback, EndCommand leaves the last status on its own line, and the result goes to
 * standard output. RunRepair returns the exit status: 2 for bad arguments, 1 when the disc has
 * damage it cannot rebuild or recovery data cannot be used.
 */
#include "spanner/app/RecoveryCommands.h"

#include "platform/common/TextFormat.h"
#include "platform/recovery/RecoveryRepair.h"
#include "spanner/app/CBatchHost.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kRepairUsage = "usage: mavrel --repair SOURCE --out IMAGE\n";

// The recovery file lies last, so a disc that reads well has its header near the end; one
// that does not is searched whole, as its end may be what failed.
constexpr uint64_t kVerifySearchSectors = 4096;

int BadRepairArguments(const std::string& text)
{
    std::fprintf(stderr, "mavrel: %s\n%s", text.c_str(), kRepairUsage);
    return 2;
}

void PrintLine(CBatchHost& host, const std::string& line)
{
    host.ClearLine();
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// The callback holds the host by reference, so the options must not outlive it; the path is
// escaped once, when the callback is made.
SRepairOptions OptionsShowing(CBatchHost& host, const std::string& path)
{
    SRepairOptions options;
    options.progress = [&host, shown = TerminalText(path)](const std::string& step,
                                                           double fraction) {
        host.SetProgress(fraction);
        host.SetStatus(step + " " + shown);
    };
    return options;
}

std::string Sectors(uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " damaged sector" : " damaged sectors");
}

} // namespace

int RunRepair(std::span<const std::string> operands)
{
    std::string source;
    std::string out;
    // "--out" may appear once, anywhere; the first other non-empty operand is the SOURCE, and a
    // second one or an empty one is refused.
    for (size_t i = 0; i < operands.size(); ++i) {
        if (operands[i] == "--out") {
            if (i + 1 == operands.size() || !out.empty()) {
                return BadRepairArguments("--out takes one IMAGE");
            }
            out = operands[++i];
        } else if (source.empty() && !operands[i].empty()) {
            source = operands[i];
        } else {
            return BadRepairArguments("--repair takes one SOURCE: an image file or a drive");
        }
    }
    if (source.empty() || out.empty()) {
        return BadRepairArguments("--repair needs a SOURCE and --out IMAGE");
    }
    struct stat info = {};
    // lstat does not follow a symbolic link, so even a link at IMAGE counts as existing and is
    // refused.
    if (lstat(out.c_str(), &info) == 0) {
        return BadRepairArguments(TerminalText(out) + " exists; --repair writes a new image");
    }
    CBatchHost host(stderr, isatty(fileno(stderr)) != 0);
    SRepairReport report;
    std::string error;
    const int32_t result = RepairImage(source, out, OptionsShowing(host, source), report, error);
    host.EndCommand();
    if (result == 0) {
        PrintLine(host, Sectors(report.damaged) + ", " + std::to_string(report.rebuilt) +
                            " rebuilt; the image is whole: " + TerminalText(out));
        return 0;
    }
    if (result == kRepairNotWhole) {
        PrintLine(host, Sectors(report.damaged) + ", " + std::to_string(report.unrepairable) +
                            " could not be rebuilt; not repairable, no image written");
        return 1;
    }
    host.MessageBox(TerminalText(error));
    // A run that found recovery data, or found none at all, is the disc's fault and gives 1; other
    // failures give 2.
    return result == kRepairNoRecoveryData || report.found ? 1 : 2;
}

bool PrintRecoveryLine(CBatchHost& host, const std::string& path, bool searchAll)
{
    struct stat info = {};
    // A missing path or a folder has no recovery line, and nothing is printed.
    if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
        return false;
    }
    SRepairOptions options = OptionsShowing(host, path);
    // A full search when asked; otherwise only the last kVerifySearchSectors sectors are looked
    // at, where the recovery file is expected.
    options.searchSectors = searchAll ? 0 : kVerifySearchSectors;
    SRepairReport report;
    std::string error;
    const int32_t result = CheckRecovery(path, options, report, error);
    host.EndCommand();
    if (result == 0) {
        PrintLine(host, report.damaged == 0
                            ? Sectors(0) + "; the recovery data finds the image whole"
                            : Sectors(report.damaged) + "; repairable with mavrel --repair");
        // True when damage was found, repairable or not; a whole image or a failed check gives
        // false.
        return report.damaged > 0;
    }
    if (result == kRepairNotWhole) {
        PrintLine(host, Sectors(report.damaged) + "; not repairable");
        return true;
    }
    return false;
}
