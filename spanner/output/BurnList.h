#pragma once

#include "spanner/model/DiskPlan.h"

#include <string>
#include <vector>

// The list file the built-in burner reads: one line per entry, the disc path, '>', the source
// path, a line feed alone. The bytes of both paths are written unchanged; the caller has made
// sure no entry holds a '>' in its disc path or a line break (CheckDiskEntries), and that every
// file the scan saw is still a file (ChangedSourceRefusal). A folder (an entry marked as one, or
// one the scan did not see whose source is a folder now) goes on the disc empty: its line is its
// disc path with a closing '/' and no source ("Photos/empty/>"), so the burner has nothing to
// fill it from. (A burner that predates the form takes the line for a checksum list with a name
// that ends in '/', which its image builder refuses: the disk fails, it never gains files.)
std::string FormatBurnList(const std::vector<DiskEntry>& entries);

// The greatest length in characters of any disc path of the entries.
size_t LongestDiscPath(const std::vector<DiskEntry>& entries);
