#pragma once

#include "burner/device/BurnProgress.h"

#include <cstdint>
#include <string>

// The status text of a writer action; empty for "completed" and unknown actions. Writing
// shows "Burn progress: %d%%" once sectors have been written, else "Progress".
std::string BurnActionText(int32_t action, const BurnProgressInfo& info);

// A time figure as the window shows it: "%d:%02d", and "0:00" for 0 or less.
std::string ClockText(int32_t seconds);

// Percent of `part` in `whole` in 64-bit arithmetic, truncated; -1 when either is 0.
int PercentOf(int64_t part, int64_t whole);

// The estimated total and remaining times of a burn: the writer's estimates while it writes,
// then a countdown of our own, since the writer sends no estimates after the data is written.
struct SBurnClock
{
    int32_t totalSeconds = 0;
    int32_t remainingSeconds = 0;
    bool verifying = false; // the running verification has been allowed for

    // The writer's estimates; a remaining time above the total raises the total.
    void Set(int32_t total, int32_t remaining);
    // Each finalization event allows 10 seconds more.
    void Finalizing() { remainingSeconds += 10; }
    // Verifying reads the whole disc again: the remaining time is at least the old total when
    // little was left, and the total doubles. The writer reports a verification many times a
    // second; it is allowed for once, until another action ends it.
    void Verifying();
    void EndVerifying() { verifying = false; }
    // One second of the countdown; it goes below 0, shown as "0:00".
    void Tick() { Set(totalSeconds, remainingSeconds - 1); }
};
