#pragma once

#include "spanner/model/DiskPlan.h"

#include <string>
#include <vector>

// The list file the built-in burner reads: one line per entry, the disc path, '>', the source
// path, a line feed alone. The bytes of both paths are written unchanged; the caller has made
// sure no entry holds a '>' in its disc path or a line break (CheckDiskEntries).
std::string FormatBurnList(const std::vector<DiskEntry>& entries);

// The greatest length in characters of any disc path of the entries.
size_t LongestDiscPath(const std::vector<DiskEntry>& entries);
