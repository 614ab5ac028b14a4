#pragma once

#include "spanner/output/OutputTools.h"
#include "spanner/packing/DiskPlan.h"
#include "spanner/packing/GraftPath.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ISpannerHost;

inline constexpr const char* kGraftListName = "MKISOFSfileList.txt";
inline constexpr const char* kJolietScript = "writeiso_joliet.sh";
inline constexpr const char* kIso1999Script = "writeiso_1999.sh";

// The graft list's text, one "disc path=source path" line per entry, each ending in a line
// feed; `longestName` gets the greatest length in characters of an escaped disc path. A folder
// entry is grafted from `emptyFolder`: the disc gets it empty, as planned, whatever its source
// holds (links, pipes, files added since).
std::string FormatGraftList(const std::vector<DiskEntry>& entries, const std::string& emptyFolder,
                            size_t& longestName);

// How far the mastering tool says it is (its last "NN.NN% done"), as a fraction.
std::optional<double> LastPercentDone(std::string_view output);

// Makes the disk's ISO image through the writeiso script that the format asks for. The script
// writes into a hidden work folder beside the image, and the image gets its name only when the
// script exited normally with status 0, the image fits the Disk Size, and every source is
// still as planned; otherwise a message says why and no image is left behind.
bool WriteIsoImage(ISpannerHost& host, const OutputTools& tools, const DiskLayout& layout,
                   const std::string& imageFile);
