#pragma once

#include "spanner/model/DiskPlan.h"
#include "spanner/output/OutputTools.h"

#include <string>

class ISpannerHost;
struct SCommandSettings;

inline constexpr const char* kBurnListName = "fileListInternal.burn";
inline constexpr const char* kBurnerName = "korvex";
// Names longer than this (in characters) may not survive Joliet.
inline constexpr size_t kLongNameLimit = 255;
extern const char* const kLongNameWarning;

// Gives one disk to the built-in burner: writes its list, starts korvex on it and waits for
// it to end, then deletes the list. True when korvex was started and has ended, whatever it
// did; `burnerSucceeded` says whether it ended normally with status 0.
bool HandToBurner(ISpannerHost& host, const SCommandSettings& settings, const OutputTools& tools,
                  const DiskLayout& layout, const std::string& label, bool& burnerSucceeded);

// The program the hand-off starts: korvex in `folder` when it is there, else the bare name for
// a PATH search.
std::string BurnerProgram(const std::string& folder);
