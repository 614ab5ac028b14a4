#include "spanner/output/BurnList.h"

#include "spanner/output/DiskEntryCheck.h"

#include <algorithm>

std::string FormatBurnList(const std::vector<DiskEntry>& entries)
{
    std::string text;
    for (const DiskEntry& entry : entries) {
        text += entry.discPath;
        text += '>';
        text += entry.sourcePath;
        text += '\n';
    }
    return text;
}

size_t LongestDiscPath(const std::vector<DiskEntry>& entries)
{
    size_t longest = 0;
    for (const DiskEntry& entry : entries) {
        longest = std::max(longest, CharacterCount(entry.discPath));
    }
    return longest;
}
