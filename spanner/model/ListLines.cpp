/*
 * Builds the Total label, the disk list's caption and one disk list line per layout, each made
 * fresh from the current sources or plan.
 */
#include "spanner/model/ListLines.h"

#include "platform/common/TextFormat.h"

std::string FormatTotalLine(const std::vector<SourceItem>& sources)
{
    int64_t total = 0;
    for (const SourceItem& item : sources) {
        total += item.totalSize;
    }
    // Sums the bytes of every source and divides by 2^30, so 1610612736 bytes shows as 1.50GB.
    return StrFormat("%0.2fGB", static_cast<double>(total) / 1073741824.0);
}

std::string FormatDiskGroupCaption(const DiskPlan& plan)
{
    // An empty plan gets the plain caption; a plan of 3 disks gives "Files split into 3 Disk(s)".
    return plan.empty()
               ? std::string("Disks")
               : StrFormat("Files split into %lld Disk(s)", static_cast<long long>(plan.size()));
}

std::vector<std::string> DiskListLines(const DiskPlan& plan, int64_t diskSize)
{
    std::vector<std::string> lines;
    lines.reserve(plan.size());
    for (const DiskLayout& layout : plan) {
        lines.push_back(FormatDiskLine(layout, diskSize));
    }
    return lines;
}
