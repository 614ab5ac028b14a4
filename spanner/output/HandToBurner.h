#pragma once

#include "spanner/model/DiskOutcome.h"
#include "spanner/model/DiskPlan.h"
#include "spanner/output/OutputTools.h"

#include <string>

class ISpannerHost;
struct SCommandSettings;

// The list handed over is made beside the images as fileListInternal-XXXXXX.burn, a name of
// its own for each run.
inline constexpr const char* kBurnListName = "fileListInternal";
inline constexpr const char* kBurnerName = "korvex";
// Names longer than this (in characters) may not survive Joliet.
inline constexpr size_t kLongNameLimit = 255;
extern const char* const kLongNameWarning;

// Gives one disk to the built-in burner: writes its list, starts korvex on it and waits for
// it to end, then deletes the list. True when korvex was started and has ended, whatever it
// did; `outcome` says how the disk ended (korvex's result file and exit status), with the
// image it wrote.
bool HandToBurner(ISpannerHost& host, const SCommandSettings& settings, const OutputTools& tools,
                  const DiskLayout& layout, const std::string& label, SDiskOutcome& outcome);

// How korvex ended a disk, from its result file (BurnResult lines) and how it exited.
SDiskOutcome BurnerOutcome(const std::string& resultText, bool exitedZero,
                           const std::string& describedEnd);

// The program the hand-off starts: korvex in `folder` when it is there, else the bare name for
// a PATH search.
std::string BurnerProgram(const std::string& folder);
