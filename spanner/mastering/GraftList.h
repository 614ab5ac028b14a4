#pragma once

#include "spanner/model/DiskPlan.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The graft list the mastering scripts read, written the same way for an image and for
// measuring a disk.

// Its name in the output folder while an image is made.
inline constexpr const char* kGraftListName = "MKISOFSfileList.txt";

// A path as the mastering tool's graft list takes it: '\' and '=' carry a backslash.
std::string EscapeGraftPath(std::string_view path);

// Appends one "disc path=source path" line, ending in a line feed.
void AppendGraftLine(std::string& list, std::string_view discPath, std::string_view sourcePath);

// The graft list's text, one line per entry; `longestName` gets the greatest length in
// characters of an escaped disc path. A folder entry is grafted from `emptyFolder`: the disc
// gets it empty, as planned, whatever its source holds (links, pipes, files added since).
std::string FormatGraftList(const std::vector<DiskEntry>& entries, const std::string& emptyFolder,
                            size_t& longestName);
