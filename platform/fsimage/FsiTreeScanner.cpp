/*
 * Walks a local folder with the folder walker and builds SFsiNode children under the base node,
 * with `into` holding the folder that new entries go under. OnEntry pushes each folder it descends
 * into, OnFolderEnd pops it again, and TakeFile adds each readable file as a leaf with its size,
 * time, execute bit and stat identity. The first error stops the walk, setting `result` and
 * `errorPath`. Links to folders, broken links and special files are noted in `skippedItems` and
 * passed over, and Stopped polls the cancel flag between entries.
 */
#include "platform/fsimage/FsiTreeScanner.h"

#include "platform/fsimage/FsImageResult.h"

#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

int32_t CFsiTreeScanner::Scan(int fd, const std::string& path)
{
    // A failed allocation anywhere in the walk becomes a result code; otherwise `result` is
    // whatever the callbacks set, kFsImageOk if nothing did.
    try {
        WalkFolder(fd, path, *this);
    } catch (const std::bad_alloc&) {
        return kFsImageOutOfMemory;
    }
    return result;
}

bool CFsiTreeScanner::Stopped()
{
    // A null flag means the scan cannot be cancelled.
    if (cancelFlag && cancelFlag->load()) {
        result = kFsImageCancelled;
        return true;
    }
    return false;
}

EWalkNext CFsiTreeScanner::OnEntry(const SWalkEntry& entry)
{
    switch (entry.kind) {
    case EWalkKind::kNotFound:
        errorPath = entry.path;
        // The walker's errno for the failed entry is turned into a builder code.
        result = FsImageCodeForErrno(entry.error);
        return EWalkNext::kStop;
    case EWalkKind::kBrokenLink:
        skippedItems->push_back(entry.path + ": broken link");
        return EWalkNext::kContinue;
    case EWalkKind::kLinkToFolder:
        skippedItems->push_back(entry.path + ": link to a folder");
        return EWalkNext::kContinue;
    case EWalkKind::kFolder: {
        auto child = std::make_unique<SFsiNode>();
        child->name = tree->StoreName(entry.name);
        child->isDirectory = true;
        child->modifiedTime = entry.info->st_mtime;
        child->sourcePath = sourceRoot;
        SFsiNode* childNode = child.get();
        // The folder goes onto `into` so its own entries land under it; OnFolderEnd takes it off.
        into.back()->AdoptChild(std::move(child));
        into.push_back(childNode);
        ++directories;
        return EWalkNext::kDescend;
    }
    case EWalkKind::kFile:
    case EWalkKind::kLinkToFile:
        return TakeFile(entry);
    // Plain links and special files fall through to the skip note below.
    case EWalkKind::kLink:
    case EWalkKind::kSpecial:
    case EWalkKind::kLinkToSpecial:
        break;
    }
    skippedItems->push_back(entry.path + ": not a regular file (device, pipe or socket)");
    return EWalkNext::kContinue;
}

bool CFsiTreeScanner::OnFolderEnd(const SFolderEnd& end)
{
    // Popped before the error check, so `into` stays matched to the walk even when the scan fails.
    into.pop_back();
    // A folder not listed to its end fails the whole scan, as does one that ended with an error.
    if (end.how != EFolderEnd::kListed || end.error != 0) {
        errorPath = end.path;
        result = FsImageCodeForErrno(end.error);
        return false;
    }
    return true;
}

EWalkNext CFsiTreeScanner::TakeFile(const SWalkEntry& entry)
{
    const struct stat& st = *entry.info;
    // Cheap test first: a file everyone may read needs no further call.
    if ((st.st_mode & S_IROTH) == 0 && faccessat(entry.folderFd, entry.name, R_OK, 0) != 0) {
        errorPath = entry.path;
        result = kFsImageSourceUnreadable;
        return EWalkNext::kStop;
    }
    auto file = std::make_unique<SFsiNode>();
    file->name = tree->StoreName(entry.name);
    file->size = static_cast<uint64_t>(st.st_size);
    file->modifiedTime = st.st_mtime;
    // Any of the user, group or other execute bits counts.
    file->executable = (st.st_mode & 0111) != 0;
    // Kept so the file is read later only if its change time and inode still match.
    file->RecordSource(st);
    file->sourcePath = sourceRoot;
    into.back()->AdoptChild(std::move(file));
    ++files;
    return EWalkNext::kContinue;
}
