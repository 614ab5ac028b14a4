// korvex: the built-in burner. With --batch it burns a list without a window.
#include "burner/app/CBatchBurner.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> interrupted{false};

// Ctrl+C, SIGTERM and SIGHUP are blocked in every thread (libburn's too) and taken by one
// thread of ours, which only raises the flag: the burn then cancels through its own request,
// so the image recorder removes its partial file.
void WatchSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        for (;;) {
            int received = 0;
            if (sigwait(&signals, &received) == 0) {
                interrupted = true;
            }
        }
    }).detach();
}

bool HaveDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const SCommandLine commandLine =
        ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (commandLine.words.help) {
        std::fputs(kBatchUsage, stdout);
        return 0;
    }
    if (!commandLine.words.batch) {
        std::fprintf(stderr, HaveDisplay() ? "korvex: the window is not available in this build; "
                                             "use --batch (see --help)\n"
                                           : "korvex: no display to open a window on; use --batch "
                                             "(see --help)\n");
        return 2;
    }
    if (const std::string problem = CheckBatchWords(commandLine); !problem.empty()) {
        std::fprintf(stderr, "korvex: %s\n%s", problem.c_str(), kBatchUsage);
        return 2;
    }
    WatchSignals(); // before any other thread exists, so all inherit the blocked signals
    CBatchBurner burner(stderr, isatty(STDERR_FILENO) == 1);
    return burner.Run(commandLine, interrupted);
}
