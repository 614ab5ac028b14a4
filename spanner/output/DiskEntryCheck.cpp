/*
 * Checks a disk's entries before a back end writes its list. A name the chosen list cannot carry
 * refuses the disk first. Entries are then kept once per disc path, keeping the first, where a
 * second source under the same disc path is a clash. A kept entry whose disc path runs through
 * another entry that is not a directory now is a clash too. Clashes refuse the disk in one
 * message.
 */
#include "spanner/output/DiskEntryCheck.h"

#include "spanner/host/ISpannerHost.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace {

// The burn list needs no '>' in the disc path and no CR or LF in either path. The graft list needs
// only no CR or LF, and a project can carry any name.
bool CannotCarry(const DiskEntry& entry, EntryList list)
{
    const auto hasBreak = [](std::string_view name) {
        return name.find_first_of("\r\n") != std::string::npos;
    };
    switch (list) {
    case EntryList::kBurnList:
        return entry.discPath.find('>') != std::string::npos || hasBreak(entry.discPath) ||
               hasBreak(entry.sourcePath);
    case EntryList::kGraftList:
        return hasBreak(entry.discPath) || hasBreak(entry.sourcePath);
    case EntryList::kProject:
        return false;
    }
    return false;
}

} // namespace

std::optional<std::vector<DiskEntry>> CheckDiskEntries(ISpannerHost& host,
                                                       const std::vector<DiskEntry>& entries,
                                                       const std::string& diskName, EntryList list)
{
    std::vector<std::string> uncarried;
    for (const DiskEntry& entry : entries) {
        if (CannotCarry(entry, list)) {
            uncarried.push_back(VisibleName(entry.sourcePath));
        }
    }
    if (!uncarried.empty()) {
        // Any list that is not the burn list gets the MKISOFS text, though a project never reaches
        // here, since it refuses nothing.
        const char* why = list == EntryList::kBurnList
                              ? "the list of files for the built-in burner cannot carry a '>' "
                                "in a name on the disc, nor a line break in any name"
                              : "the list of files for MKISOFS cannot carry a line break in a "
                                "name";
        host.MessageBox(diskName + " was not written: " + why + ":" + NameList(uncarried));
        return std::nullopt;
    }

    std::vector<DiskEntry> kept;
    kept.reserve(entries.size());
    std::unordered_map<std::string_view, size_t> byDiscPath; // into `entries`
    std::vector<std::string> clashes;
    for (size_t i = 0; i < entries.size(); ++i) {
        const DiskEntry& entry = entries[i];
        // The map's keys view the entries' own disc paths, which live as long as this call. A
        // repeat of a disc path is never kept; only a different source makes it a clash.
        const auto [at, added] = byDiscPath.emplace(entry.discPath, i);
        if (added) {
            kept.push_back(entry);
            continue;
        }
        const DiskEntry& first = entries[at->second];
        if (first.sourcePath.View() != entry.sourcePath.View()) {
            clashes.push_back(VisibleName(entry.discPath) + " comes from both " +
                              VisibleName(first.sourcePath) + " and " +
                              VisibleName(entry.sourcePath));
        }
    }
    // A file cannot also be the folder of another entry.
    for (const DiskEntry& entry : kept) {
        // Each '/' marks a parent to look up: "a/b/c" tries "a", then "a/b". The first parent that
        // is an entry whose source is not a directory at this moment gives one clash for this
        // entry, and the search stops.
        for (size_t slash = entry.discPath.find('/'); slash != std::string::npos;
             slash = entry.discPath.find('/', slash + 1)) {
            const auto parent = byDiscPath.find(std::string_view(entry.discPath).substr(0, slash));
            if (parent != byDiscPath.end() &&
                !IsDirectory(entries[parent->second].sourcePath.Str())) {
                clashes.push_back(
                    VisibleName(entry.discPath) + " from " + VisibleName(entry.sourcePath) +
                    " needs the folder " + VisibleName(entries[parent->second].discPath) +
                    ", which is the file " + VisibleName(entries[parent->second].sourcePath));
                break;
            }
        }
    }
    if (!clashes.empty()) {
        host.MessageBox(diskName +
                        " was not written: two sources would have the same name on the disc:" +
                        NameList(clashes));
        return std::nullopt;
    }
    return kept;
}
