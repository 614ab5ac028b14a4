/*
 * Measures list items in disc bytes and builds a folder item's tree. A folder's constructor walks
 * it once with a scanner that keeps a stack of the folders being filled: each new sub-folder is
 * pushed and popped again when the walk leaves it. Sizes are then summed over the finished tree,
 * each file's length read again by stat.
 */
#include "burner/job/BurnItems.h"

#include "platform/common/FolderWalker.h"

#include <fcntl.h>
#include <sys/stat.h>

std::atomic<uint64_t> itemAllowanceBytes{128};

uint64_t CFileObject::GetSize() const
{
    struct stat info;
    if (stat(sourcePath.c_str(), &info) != 0 || S_ISDIR(info.st_mode) || info.st_size <= 0) {
        return 0;
    }
    const auto length = static_cast<uint64_t>(info.st_size);
    // For example, a 5000-byte file has 5000/2048 = 2 full blocks; one more gives 3 × 2048 = 6144,
    // plus the 128-byte allowance makes 6272. A file of exactly 4096 bytes also counts 3 blocks.
    return (length / kSectorBytes + 1) * kSectorBytes + itemAllowanceBytes.load();
}

uint64_t CChecksumObject::GetSize() const
{
    return (bytes / kSectorBytes + 1) * kSectorBytes + itemAllowanceBytes.load();
}

std::shared_ptr<CFsiLocalFile> CFileObject::GetStream()
{
    if (!stream) {
        stream = CFsiLocalFile::Open(sourcePath);
    }
    return stream;
}

// Builds the tree of folder items from one walk.
class CDirScanner : public IFolderVisitor
{
public:
    explicit CDirScanner(CDirObject* root) : into{root} {}

    EWalkNext OnEntry(const SWalkEntry& entry) override
    {
        switch (entry.kind) {
        case EWalkKind::kFolder:
            into.back()->subFolders.push_back(
                std::unique_ptr<CDirObject>(new CDirObject(entry.path, CDirObject::SUnscanned{})));
            // The new folder becomes the innermost one, so the entries the walk reports next land
            // in it until its OnFolderEnd.
            into.push_back(into.back()->subFolders.back().get());
            return EWalkNext::kDescend;
        case EWalkKind::kLinkToFolder:
            // A link to a folder could lead back up the tree: it is not followed.
            return EWalkNext::kContinue;
        default:
            into.back()->files.push_back(std::make_unique<CFileObject>(entry.path));
            return EWalkNext::kContinue;
        }
    }

    bool OnFolderEnd(const SFolderEnd& end) override
    {
        into.pop_back();
        // The looped folder is the one just popped and its parent's newest sub-folder, so removing
        // the back drops it. The root has no parent, so it is never dropped.
        if (end.how == EFolderEnd::kLoop && !into.empty()) {
            into.back()->subFolders.pop_back();
        }
        // A folder that cannot be read stays in the list, empty.
        return true;
    }

private:
    std::vector<CDirObject*> into; // the folders being read, innermost last
};

CDirObject::CDirObject(std::string source) : CBaseObject(std::move(source))
{
    const int fd = open(sourcePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    CDirScanner scanner(this);
    SWalkOptions options;
    options.detectLoops = true;
    WalkFolder(fd, sourcePath, scanner, options);
}

CDirObject::~CDirObject()
{
    subFolders.clear();
    files.clear();
}

uint64_t CDirObject::GetSize() const
{
    uint64_t size = 0;
    for (const auto& folder : subFolders) {
        size += folder->GetSize();
    }
    for (const auto& file : files) {
        size += file->GetSize();
    }
    return size;
}
