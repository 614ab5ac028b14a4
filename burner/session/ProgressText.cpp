/*
 * Builds the burn window's status and time texts and keeps its countdown. SBurnClock takes the
 * writer's estimates through Set, then adjusts them itself for finalization, verification and each
 * tick.
 */
#include "burner/session/ProgressText.h"

#include "platform/common/TextFormat.h"

int PercentOf(int64_t part, int64_t whole)
{
    if (part == 0 || whole == 0) {
        return -1;
    }
    return static_cast<int>(part * 100 / whole);
}

std::string BurnActionText(int32_t action, const BurnProgressInfo& info)
{
    switch (action) {
    case 0:
        return "Validating current media...";
    case 1:
        return "Formatting media...";
    case 2:
        return "Initializing hardware...";
    case 3:
        return "Optimizing laser intensity...";
    case 4: {
        const int percent =
            PercentOf(int64_t{info.lastWrittenLba} - info.startLba, info.sectorCount);
        return percent < 0 ? "Progress" : StrFormat("Burn progress: %d%%", percent);
    }
    case 5:
        return "Finalizing writing...";
    case 7:
        return "Verifying data on disc (difficult to estimate how long this will take)...";
    default:
        return std::string();
    }
}

std::string ClockText(int32_t seconds)
{
    return seconds <= 0 ? "0:00" : StrFormat("%d:%02d", seconds / 60, seconds % 60);
}

void SBurnClock::Set(int32_t total, int32_t remaining)
{
    totalSeconds = remaining > total ? remaining : total;
    remainingSeconds = remaining;
}

void SBurnClock::Verifying()
{
    if (verifying) {
        return;
    }
    verifying = true;
    // Example: total 300 and remaining 20, which is below 30, give remaining 300 and total 600.
    if (remainingSeconds < totalSeconds / 10) {
        remainingSeconds = totalSeconds;
    }
    totalSeconds *= 2;
}
