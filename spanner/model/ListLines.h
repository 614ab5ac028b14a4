#pragma once

#include "spanner/model/DiskPlan.h"
#include "spanner/model/SourceItem.h"

#include <cstdint>
#include <string>
#include <vector>

// The texts the window's lists and labels show of the sources and the plan, drawn by whoever
// shows them from what the logic reports.

// The Total label: the sources' bytes in GB.
std::string FormatTotalLine(const std::vector<SourceItem>& sources);

// The disk list's caption.
std::string FormatDiskGroupCaption(const DiskPlan& plan);

// The disk list's lines.
std::vector<std::string> DiskListLines(const DiskPlan& plan, int64_t diskSize);
