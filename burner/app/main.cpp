// korvex: the built-in burner. With --batch it burns a list without a window.
#include "burner/app/CBatchBurner.h"
#include "platform/common/DisplayCheck.h"
#include "platform/common/EndSignals.h"
#include "platform/common/ProgramVersion.h"
#include "platform/common/TextFormat.h"
#if MAVREL_GUI
#include "burner/ui/CVelderApp.h"
#endif

#include <atomic>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> interrupted{false};

} // namespace

int main(int argc, char** argv)
{
    const SCommandLine commandLine =
        ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (commandLine.words.version) {
        PrintVersion("korvex");
        return 0;
    }
    if (commandLine.words.help) {
        std::fputs(kBatchUsage, stdout);
        return 0;
    }
    if (!commandLine.words.batch) {
        // A mistyped word must not open the window as if all were well.
        if (!commandLine.unknownWords.empty()) {
            std::fprintf(stderr, "korvex: unknown option %s\n%s",
                         TerminalText(commandLine.unknownWords.front()).c_str(), kBatchUsage);
            return 2;
        }
        if (!HaveDisplay()) {
            std::fprintf(stderr, "korvex: %s\n", kNoDisplayText);
            return 2;
        }
#if MAVREL_GUI
        PreferNativeWindowPlatform();
        return CVelderApp::Run(argc, argv, commandLine);
#else
        std::fprintf(stderr, "korvex: the window is not available in this build; use --batch "
                             "(see --help)\n");
        return 2;
#endif
    }
    if (const std::string problem = CheckBatchWords(commandLine); !problem.empty()) {
        std::fprintf(stderr, "korvex: %s\n%s", problem.c_str(), kBatchUsage);
        return 2;
    }
    // Before any other thread exists. A signal only raises the flag: the burn then cancels
    // through its own request, so the image recorder removes its partial file.
    WatchEndSignals([](int) { interrupted = true; });
    CBatchBurner burner(stderr, isatty(STDERR_FILENO) == 1);
    return burner.Run(commandLine, interrupted);
}
