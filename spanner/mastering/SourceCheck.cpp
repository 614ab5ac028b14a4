/*
 * Checks whether a disk's source files changed between planning and writing. StateOf records what
 * stat reports. StatesOf takes scanned entries from the recorded length and change time.
 * ChangedSources stats each source again, compares it by index and turns each difference into a
 * reason. ChangedSourceRefusal joins those reasons into the message that stops the write, or
 * returns an empty string when nothing changed.
 */
#include "spanner/mastering/SourceCheck.h"

#include "spanner/mastering/EntryText.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

SourceState StateOf(const std::string& path)
{
    SourceState state;
    struct stat st
    {
    };
    if (stat(path.c_str(), &st) != 0) {
        // On failure only the errno is recorded; GoneText later turns it into the reason shown.
        state.statError = errno;
        return state;
    }
    state.exists = true;
    state.folder = S_ISDIR(st.st_mode);
    state.regular = S_ISREG(st.st_mode);
    state.length = st.st_size;
    // Nanoseconds, so two changes within one second still differ: 5 s and 250 ns gives 5000000250.
    state.changeTime = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    state.inode = static_cast<uint64_t>(st.st_ino);
    return state;
}

namespace {

// Why a source cannot be looked at, from stat's error.
const char* GoneText(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return "is gone";
    case ENAMETOOLONG:
        return "has a path too long for the system to open";
    case EACCES:
        return "cannot be reached: permission denied";
    case ELOOP:
        return "cannot be reached: too many links";
    default:
        return "cannot be reached";
    }
}

} // namespace

namespace {

// The planned states; `withInodes` looks up the inode each scanned file has now.
std::vector<SourceState> StatesOf(const std::vector<DiskEntry>& entries, bool withInodes)
{
    std::vector<SourceState> states;
    states.reserve(entries.size());
    for (const DiskEntry& entry : entries) {
        // An entry with a negative scanLength is stat'ed at this call, so it is compared against
        // its own state at that moment.
        if (entry.scanLength < 0) {
            states.push_back(StateOf(entry.sourcePath.Str()));
        } else if (entry.folder) {
            states.push_back(SourceState{true, true, false, 0, 0, 0, 0});
        } else {
            states.push_back(SourceState{true, false, true, entry.scanLength, entry.scanChangeTime,
                                         0,
                                         withInodes ? StateOf(entry.sourcePath.Str()).inode : 0});
        }
    }
    return states;
}

} // namespace

std::vector<SourceState> PlannedStates(const std::vector<DiskEntry>& entries)
{
    return StatesOf(entries, true);
}

std::vector<std::string> ChangedSources(const std::vector<DiskEntry>& entries,
                                        const std::vector<SourceState>& planned)
{
    std::vector<std::string> changed;
    // Entries are paired by index, stopping at the shorter vector, so `planned` must come from
    // these same entries in the same order.
    for (size_t i = 0; i < entries.size() && i < planned.size(); ++i) {
        const SourceState now = StateOf(entries[i].sourcePath.Str());
        const SourceState& then = planned[i];
        const char* why = nullptr;
        // The tests run in order of existence, kind, identity, size and then time, and each source
        // gets only the first difference found. A file with a new inode and a new length reports
        // "was replaced".
        if (!now.exists) {
            why = GoneText(now.statError);
        } else if (then.folder) {
            why = now.folder ? nullptr : "is no longer a folder";
        } else if (!now.regular) {
            why = "is not a regular file";
        } else if (then.inode != 0 && now.inode != then.inode) {
            why = "was replaced";
        } else if (now.length != then.length) {
            why = now.length < then.length ? "shrank" : "grew";
        } else if (now.changeTime != then.changeTime) {
            why = "was changed";
        }
        if (why != nullptr) {
            // VisibleName keeps a path that holds a line break on one line of the message.
            changed.push_back(VisibleName(entries[i].sourcePath) + " (" + why + ")");
        }
    }
    return changed;
}

std::vector<DiskEntry> ScannedEntries(const std::vector<DiskEntry>& entries)
{
    std::vector<DiskEntry> scanned;
    for (const DiskEntry& entry : entries) {
        if (entry.scanLength >= 0) {
            scanned.push_back(entry);
        }
    }
    return scanned;
}

std::string ChangedSourceRefusal(const std::string& diskName, const std::vector<DiskEntry>& entries,
                                 const std::vector<SourceState>& planned)
{
    const std::vector<std::string> changed = ChangedSources(entries, planned);
    if (changed.empty()) {
        return std::string();
    }
    return diskName +
           " was not written: these files changed since they were added, so the disc would not "
           "hold what was planned:" +
           NameList(changed);
}

std::string ChangedSourceRefusal(const std::string& diskName, const std::vector<DiskEntry>& entries)
{
    // Here inodes stay 0, which turns off the replacement test, so a replaced file is caught only
    // when its length or change time differs.
    return ChangedSourceRefusal(diskName, entries, StatesOf(entries, false));
}
