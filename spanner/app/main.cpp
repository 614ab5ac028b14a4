#include "platform/common/DisplayCheck.h"
#include "platform/common/ProgramPath.h"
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

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const std::optional<int> status = RunArchiveCommand(args)) {
        return *status;
    }
    // A PATH after "--" may be called --help.
    const auto optionsEnd = std::find(args.begin(), args.end(), "--");
    if (std::find(args.begin(), optionsEnd, "--help") != optionsEnd) {
        std::printf("mavrel opens its window; with --batch it does the job without one.\n%s%s",
                    kBatchUsage, kArchiveUsage);
        return 0;
    }
    if (std::find(args.begin(), args.end(), "--batch") == args.end()) {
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
    if (options->jsonPath && *options->jsonPath != "-") {
        options->jsonPath = AbsolutePath(*options->jsonPath);
    }
    if (chdir(ProgramDirectory().c_str()) != 0) {
        std::perror("mavrel: cannot change to the program's folder");
    }
    return RunBatch(*options);
}
