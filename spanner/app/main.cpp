/*
 * Decides what one run does from its arguments, in a fixed order: --version, then help, then an
 * archive command, then the window when --batch is absent, else the batch job. Version and help
 * are looked for only before a "--", so a path after it may carry either name. Without --batch,
 * any argument before "--" that starts with a dash is refused with status 2, so a mistyped option
 * never opens the window. Batch paths and the plan path are made absolute before the process
 * changes to the program's folder, and then RunBatch gives the exit status.
 */
#include "platform/common/DisplayCheck.h"
#include "platform/common/ProgramPath.h"
#include "platform/common/ProgramVersion.h"
#include "platform/common/TextFormat.h"
#include "spanner/app/ArchiveCommands.h"
#include "spanner/app/BatchOptions.h"
#include "spanner/app/RunBatch.h"
#if MAVREL_GUI
#include "spanner/ui/CSpannerApp.h"
#endif

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* const kCommonUsage = "       mavrel --version | --help | -h\n";

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // A PATH after "--" may be called --help; before it, help and version win over any command.
    const auto optionsEnd = std::find(args.begin(), args.end(), "--");
    const auto given = [&](const char* word) {
        return std::find(args.begin(), optionsEnd, word) != optionsEnd;
    };
    if (given("--version")) {
        PrintVersion("mavrel");
        return 0;
    }
    if (given("--help") || given("-h")) {
        std::printf("mavrel opens its window; with --batch it does the job without one.\n%s%s%s",
                    kBatchUsage, kArchiveUsage, kCommonUsage);
        return 0;
    }
    // When RunArchiveCommand gives a status, that status ends the process; otherwise the arguments
    // go on to the window or batch checks.
    if (const std::optional<int> status = RunArchiveCommand(args)) {
        return *status;
    }
    if (std::find(args.begin(), args.end(), "--batch") == args.end()) {
        // The window takes no option: a typing error must not open it as if all were well.
        const auto option = std::find_if(args.begin(), optionsEnd, [](const std::string& arg) {
            // A lone "-" is not taken as an option, since the argument must be longer than one
            // character.
            return arg.size() > 1 && arg[0] == '-';
        });
        if (option != optionsEnd) {
            std::fprintf(stderr,
                         "mavrel: unknown option %s (the batch options need --batch)\n%s%s%s",
                         TerminalText(*option).c_str(), kBatchUsage, kArchiveUsage, kCommonUsage);
            return 2;
        }
#if MAVREL_GUI
        if (!HaveDisplay()) {
            std::fprintf(stderr, "mavrel: %s\n", kNoDisplayText);
            return 2;
        }
        PreferNativeWindowPlatform();
        return CSpannerApp::Run(argc, argv);
#else
        std::fprintf(stderr, "mavrel: this build has no window; use --batch\n%s%s", kBatchUsage,
                     kArchiveUsage);
        return 2;
#endif
    }
    std::string error;
    std::optional<BatchOptions> options = ParseBatchArguments(args, error);
    if (!options) {
        std::fprintf(stderr, "mavrel: %s\n%s", error.c_str(), kBatchUsage);
        return 2;
    }
    // Names given relative to where the user stands are fixed before we move to our folder.
    for (std::string& path : options->paths) {
        path = AbsolutePath(path);
    }
    // A plan path of "-" means standard output in RunBatch and is left as it is; any other is made
    // absolute.
    if (options->jsonPath && *options->jsonPath != "-") {
        options->jsonPath = AbsolutePath(*options->jsonPath);
    }
    // A failed change of folder is reported but does not stop the run.
    if (chdir(ProgramDirectory().c_str()) != 0) {
        std::perror("mavrel: cannot change to the program's folder");
    }
    return RunBatch(*options);
}
