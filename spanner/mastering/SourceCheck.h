#pragma once

#include "spanner/model/DiskPlan.h"

#include <cstdint>
#include <string>
#include <vector>

// A source on the hard drive as it stands, or as the scan saw it.
struct SourceState
{
    bool exists = false;
    bool folder = false;
    bool regular = false;
    int64_t length = 0;
    int64_t changeTime = 0; // nanoseconds since 1970
    int statError = 0;      // why it could not be looked at, when it does not exist
    uint64_t inode = 0;     // 0: not known
};

// The source as it stands now; a link is followed, as the scan follows a link to a file.
SourceState StateOf(const std::string& path);

// What each entry's source must still be when the disk is written: the scan's view when the
// entry has one, else the source as it stands now; the inode is always the one it has now, so
// a file put in its place while the disk is written is seen.
std::vector<SourceState> PlannedStates(const std::vector<DiskEntry>& entries);

// The sources that are not what was planned (gone, replaced, another size or change time, no
// longer a regular file or folder), each as "path (why)". A folder only has to be a folder still:
// it goes on the disc empty, whatever it holds now.
std::vector<std::string> ChangedSources(const std::vector<DiskEntry>& entries,
                                        const std::vector<SourceState>& planned);

// The entries whose source the scan saw; the files a write adds were made just now.
std::vector<DiskEntry> ScannedEntries(const std::vector<DiskEntry>& entries);

// The message that refuses disk `diskName` because its sources are not what was planned, or
// empty when every source is.
std::string ChangedSourceRefusal(const std::string& diskName, const std::vector<DiskEntry>& entries,
                                 const std::vector<SourceState>& planned);

// The same against the scan's view of each entry, checked at once: one look at each source.
// Nothing can be put in a file's place between planning and checking, so its inode is not
// compared.
std::string ChangedSourceRefusal(const std::string& diskName,
                                 const std::vector<DiskEntry>& entries);
