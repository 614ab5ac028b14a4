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
