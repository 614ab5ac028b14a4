#pragma once

// The one walk over a local folder tree. Its rule for links and odd entries:
//   - a link to a folder is never descended into (no walk can loop through links);
//   - a link to a file counts as that file (the entry carries the target's stat);
//   - only regular files and folders are taken: a FIFO, socket or device node, a link to one,
//     and a broken link are handed to the visitor as such, for it to name and skip;
//   - an entry that cannot be looked up and a folder that cannot be opened or listed are
//     handed to the visitor too, with the errno, so that nothing is left out in silence.
// Entries come depth first in the order the file system lists them; a folder's entries come
// between its OnEntry and its OnFolderEnd. Every lookup is relative to the open folder
// (openat/fstatat), so a file costs one stat and no full-path resolution.

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

enum class EWalkKind
{
    kFile,          // a regular file
    kFolder,        // a folder (not a link); `info` is null when only the listing's type was read
    kLinkToFile,    // a link to a regular file; `info` is the target's
    kLinkToFolder,  // not descended
    kLinkToSpecial, // a link to a FIFO, socket or device; `info` is the target's
    kBrokenLink,    // a link whose target cannot be reached
    kLink,          // a link, not looked through (SWalkOptions::lookThroughLinks off)
    kSpecial,       // a FIFO, socket or device node
    kNotFound,      // the entry could not be looked up (`error`)
};

struct SWalkEntry
{
    EWalkKind kind;
    int folderFd;            // the open folder that lists the entry
    const char* name;        // its name there
    const std::string& path; // the walk's root path, the folders on the way, and the name
    size_t nameOffset;       // where the name starts in `path` (after the '/')
    const struct stat* info; // see EWalkKind
    int error;               // kNotFound
};

enum class EFolderEnd
{
    kListed,    // listed to the end, or up to a failed read (`error` not 0)
    kNotOpened, // openat failed (`error`)
    kNotListed, // opened, but a listing could not be started (`error`)
    kLoop,      // the folder is one of its own ancestors (a bind mount); not listed
};

struct SFolderEnd
{
    EFolderEnd how;
    const std::string& path;
    int error;
};

enum class EWalkNext
{
    kContinue, // go on with the next entry (a folder is not entered)
    kDescend,  // for kFolder: walk into it now
    kStop,     // end the whole walk
    kHandOver, // for kFolder: open it and give it to OnHandOver, to be walked by someone else
};

// The folders a walk is inside, by device and inode (with SWalkOptions::detectLoops).
using FolderChain = std::vector<std::pair<dev_t, ino_t>>;

// A folder opened and checked as if it were walked into, for a later WalkFolder(fd, path, ...,
// ancestors); it ends there, not in this walk.
struct SFolderHandOver
{
    int fd; // taken over by the visitor
    const std::string& path;
    const FolderChain& ancestors;
};

class IFolderVisitor
{
public:
    virtual ~IFolderVisitor() = default;
    // Asked before each entry is read; true ends the walk (a cancel request).
    virtual bool Stopped() { return false; }
    virtual EWalkNext OnEntry(const SWalkEntry& entry) = 0;
    // Every folder walked into, the root included, ends here once; false ends the walk.
    virtual bool OnFolderEnd(const SFolderEnd& end) = 0;
    // After kHandOver, when the folder could be opened (and is no loop); false ends the walk.
    virtual bool OnHandOver(const SFolderHandOver& handOver)
    {
        close(handOver.fd);
        return true;
    }
};

// Where today's callers want different things; each default is the plain rule above.
struct SWalkOptions
{
    // Take the listing's entry type where it is given: a folder is opened without a stat and a
    // link is stat'ed once through. The scan of a million files uses it.
    bool useEntryTypes = false;
    // Off: a link is handed over as kLink without a look at its target (a disc folder that is
    // read back lists only what it holds itself).
    bool lookThroughLinks = true;
    // Each folder walked into is checked against its ancestors by device and inode (one fstat
    // per folder), so a bind mount of a parent ends as kLoop instead of walking on.
    bool detectLoops = false;
};

// Walks the folder open at `folderFd` (taken over, closed by the walk) whose path is `path`;
// entry paths are `path`, a '/' unless `path` is empty or ends in one, and the names. Returns
// false when the visitor ended the walk. `ancestors` are the folders above it for the loop check
// (a handed-over folder's).
bool WalkFolder(int folderFd, std::string path, IFolderVisitor& visitor,
                const SWalkOptions& options = {}, FolderChain ancestors = {});
