/*
 * Turns one disk's entries into the text of the built-in burner's list and finds the longest disc
 * path among them. Whether an entry the scan did not see is a folder is decided by the file system
 * at the moment the list is made.
 */
#include "spanner/output/BurnList.h"

#include "spanner/output/DiskEntryCheck.h"

#include <algorithm>
#include <sys/stat.h>

namespace {

bool IsFolderNow(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::string FormatBurnList(const std::vector<DiskEntry>& entries)
{
    std::string text;
    for (const DiskEntry& entry : entries) {
        text += entry.discPath;
        // A file the scan saw has just been checked to be one still.
        const bool scannedFile = entry.scanLength >= 0 && !entry.folder;
        // A line gets the empty-folder form when the entry is marked as a folder, or when the scan
        // never measured it (negative scanLength) and its source is a directory now.
        if (entry.folder || (!scannedFile && IsFolderNow(entry.sourcePath.Str()))) {
            text += "/>\n";
            continue;
        }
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
