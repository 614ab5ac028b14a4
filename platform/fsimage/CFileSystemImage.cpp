/*
 * Builds, in memory, the file tree of an image to be written, then lays it out into a stream.
 * CFileSystemImage holds the options (file systems, Rock Ridge, volume name, free media blocks)
 * and an SFsiTree shared with the stream. Each CFsiDirectoryItem points at one folder node and
 * adds folders, files, a generated or trailing file, or a scanned local folder beneath it.
 * Failures return a code, and Fail stores a readable errorText. CreateResultImage builds the
 * layout and sets `frozen`; after that the setters and add methods fail with kFsImageFrozen,
 * because the stream reads the numbered tree.
 */
#include "platform/fsimage/CFileSystemImage.h"

#include "platform/fsimage/FsiLayout.h"
#include "platform/fsimage/FsiTree.h"
#include "platform/fsimage/FsiTreeScanner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Splits an image path at '/', dropping empty parts; "." and ".." are not names.
bool SplitPath(const std::string& path, std::vector<std::string>* parts)
{
    // `start <= size` lets the last part be taken, and empty parts are skipped; "/a//b/" gives
    // {"a","b"}, while "a/./b" and "///" fail. Parts are appended to `parts`, not replacing it.
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            std::string part = path.substr(start, end - start);
            if (part == "." || part == "..") {
                return false;
            }
            parts->push_back(std::move(part));
        }
        start = end + 1;
    }
    return !parts->empty();
}

int64_t Now()
{
    // Seconds since the epoch; used wherever creationTime is 0.
    return static_cast<int64_t>(std::time(nullptr));
}

} // namespace

CFileSystemImage::CFileSystemImage() : tree(std::make_shared<SFsiTree>()), root(this, &tree->root)
{
    tree->root.isDirectory = true;
}

CFileSystemImage::~CFileSystemImage() = default;

// Gives "item: text" or only the text, with an empty text for an unknown code; it returns the
// code, so callers can return Fail(...) directly.
int32_t CFileSystemImage::Fail(int32_t code, const std::string& item)
{
    const char* text = FsImageResultText(code);
    errorText = item.empty() ? std::string(text ? text : "") : item + ": " + (text ? text : "");
    return code;
}

// Clears errorText on success, so no stale message outlives a call that succeeds.
int32_t CFileSystemImage::CheckOpen()
{
    if (frozen) {
        return Fail(kFsImageFrozen, std::string());
    }
    errorText.clear();
    return kFsImageOk;
}

int32_t CFileSystemImage::ChooseImageDefaultsForMediaType(int32_t mediaType)
{
    if (frozen) {
        return Fail(kFsImageFrozen, std::string());
    }
    // Capacities of blank media in 2048-byte sectors.
    struct SMedia
    {
        int32_t first;
        int32_t last;
        int64_t blocks;
        int32_t fileSystems;
    };
    // Rows cover inclusive ranges of media types, and the first row that holds mediaType wins; for
    // example, any CD type gets 359846 blocks and only ISO 9660 plus Joliet.
    static const SMedia kMedia[] = {
        {kMediaFirstCd, kMediaLastCd, 359846, kFsiFileSystemIso9660 | kFsiFileSystemJoliet},
        {kMediaDvdRom, kMediaDvdPlusRw, 2295104, kFsiFileSystemAll},
        {kMediaDvdPlusRDualLayer, kMediaDvdPlusRDualLayer, 4173824, kFsiFileSystemAll},
        {kMediaDvdDashR, kMediaDvdDashRw, 2298496, kFsiFileSystemAll},
        {kMediaDvdDashRDualLayer, kMediaDvdDashRDualLayer, 4171712, kFsiFileSystemAll},
        {kMediaDisk, kMediaDvdPlusRwDualLayer, 4173824, kFsiFileSystemAll},
        {kMediaFirstHdDvd, kMediaLastHdDvd, 7307680, kFsiFileSystemUdf},
        {kMediaFirstBd, kMediaLastBd, 12219392, kFsiFileSystemUdf},
        {kMediaBdRDualLayer, kMediaBdRDualLayer, 24438784, kFsiFileSystemUdf},
    };
    for (const SMedia& media : kMedia) {
        if (mediaType >= media.first && mediaType <= media.last) {
            fileSystemsToCreate = media.fileSystems;
            freeMediaBlocks = media.blocks;
            return kFsImageOk;
        }
    }
    // An unknown type leaves the earlier settings as they were.
    return Fail(kFsImageInvalidArgument, "media type " + std::to_string(mediaType));
}

int32_t CFileSystemImage::SetFileSystemsToCreate(int32_t fileSystems)
{
    if (frozen) {
        return Fail(kFsImageFrozen, std::string());
    }
    // Must be nonzero and use only known bits; a negative value fails the first test.
    if (fileSystems <= 0 || (fileSystems & ~kFsiFileSystemAll) != 0) {
        return Fail(kFsImageInvalidArgument, "file systems " + std::to_string(fileSystems));
    }
    fileSystemsToCreate = fileSystems;
    return kFsImageOk;
}

int32_t CFileSystemImage::SetRockRidge(bool enabled)
{
    if (frozen) {
        return Fail(kFsImageFrozen, std::string());
    }
    rockRidge = enabled;
    return kFsImageOk;
}

int32_t CFileSystemImage::SetVolumeName(const std::string& name)
{
    if (frozen) {
        return Fail(kFsImageFrozen, std::string());
    }
    if (name.find('\0') != std::string::npos) {
        return Fail(kFsImageInvalidName, "volume name");
    }
    volumeName = name;
    return kFsImageOk;
}

int32_t CFileSystemImage::SetFreeMediaBlocks(int64_t blocks)
{
    if (frozen) {
        return Fail(kFsImageFrozen, std::string());
    }
    // Zero is accepted.
    if (blocks < 0) {
        return Fail(kFsImageInvalidArgument, "free media blocks");
    }
    freeMediaBlocks = blocks;
    return kFsImageOk;
}

int64_t CFileSystemImage::GetFileCount() const
{
    return tree->fileCount;
}
int64_t CFileSystemImage::GetDirectoryCount() const
{
    return tree->directoryCount;
}

int32_t CFileSystemImage::CreateResultImage(std::unique_ptr<CFsiImageStream>* stream)
{
    if (!stream) {
        return Fail(kFsImageInvalidArgument, std::string());
    }
    // A second layout would renumber the nodes a handed-out stream is reading.
    if (frozen) {
        return Fail(kFsImageFrozen, std::string());
    }
    errorText.clear();
    std::shared_ptr<SFsiLayout> layout;
    std::string item;
    // Cleared first, so it lists only the renames of this layout.
    renamedItems.clear();
    const int32_t code =
        FsiBuildLayout(tree, fileSystemsToCreate, rockRidge, volumeName,
                       creationTime != 0 ? creationTime : Now(), &layout, &item, &renamedItems);
    if (code != kFsImageOk) {
        return Fail(code, item);
    }
    // The layout numbered and sorted the tree; from now on it belongs to the stream too.
    frozen = true;
    // Once the layout exists the image stays frozen, even if starting the trailing file or making
    // the stream fails below.
    if (const SFsiNode* trailing = tree->trailingNode; trailing != nullptr) {
        std::string why;
        // Start gets the image length in sectors and the file's data sector; for example, a
        // 4194304-byte layout gives 2048.
        const int32_t started =
            tree->trailing->Start(layout->size / kFsiSectorBytes, trailing->dataSector, &why);
        if (started != kFsImageOk) {
            Fail(started, std::string(trailing->name));
            errorText += why.empty() ? std::string() : " (" + why + ")";
            return started;
        }
    }
    try {
        *stream = std::make_unique<CFsiImageStream>(std::move(layout));
    } catch (const std::bad_alloc&) {
        return Fail(kFsImageOutOfMemory, std::string());
    }
    return kFsImageOk;
}

namespace {

// Finds the folder that holds the last part of `parts`.
int32_t WalkToParent(SFsiTree& tree, SFsiNode* start, const std::vector<std::string>& parts,
                     SFsiNode** parent)
{
    SFsiNode* node = start;
    // Visits every part but the last, each of which must exist and be a folder; {"a","b","c"}
    // returns b, and a single part returns `start`.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        SFsiNode* next = tree.FindChild(node, parts[i]);
        if (!next) {
            return kFsImagePathNotFound;
        }
        if (!next->isDirectory) {
            return kFsImageNotADirectory;
        }
        node = next;
    }
    *parent = node;
    return kFsImageOk;
}

} // namespace

int32_t CFsiDirectoryItem::ParentForNewItem(const std::string& path,
                                            const std::vector<std::string>& parts,
                                            SFsiNode** parent)
{
    const int32_t code = WalkToParent(*image->tree, node, parts, parent);
    if (code != kFsImageOk) {
        return image->Fail(code, path);
    }
    // A new item may not reuse a name already in its folder.
    if (image->tree->FindChild(*parent, parts.back())) {
        return image->Fail(kFsImageNameExists, path);
    }
    return kFsImageOk;
}

int32_t CFsiDirectoryItem::AddDirectory(const std::string& path)
{
    std::vector<std::string> parts;
    SFsiNode* parent = nullptr;
    int32_t code = BeginAdd(path, true, &parts);
    if (code == kFsImageOk) {
        code = ParentForNewItem(path, parts, &parent);
    }
    if (code != kFsImageOk) {
        return code;
    }
    // A new folder takes the fixed creation time, or the current time.
    return AppendNew(path, parent, parts.back(), [this](SFsiNode& folder) {
        folder.isDirectory = true;
        folder.modifiedTime = image->creationTime != 0 ? image->creationTime : Now();
    });
}

int32_t CFsiDirectoryItem::AddFile(const std::string& path, std::shared_ptr<IFsiFileSource> source)
{
    std::vector<std::string> parts;
    SFsiNode* parent = nullptr;
    // A null source fails in BeginAdd as an invalid argument.
    int32_t code = BeginAdd(path, source != nullptr, &parts);
    if (code == kFsImageOk) {
        code = ParentForNewItem(path, parts, &parent);
    }
    if (code != kFsImageOk) {
        return code;
    }
    // This runs only after every check has passed, so `source` is moved into the node only for an
    // add that goes ahead. A local file keeps its own time and executable bit.
    return AppendNew(path, parent, parts.back(), [this, &source](SFsiNode& file) {
        file.size = source->GetSize();
        if (auto* local = dynamic_cast<CFsiLocalFile*>(source.get())) {
            file.modifiedTime = local->GetModifiedTime();
            file.executable = local->IsExecutable();
        } else {
            file.modifiedTime = image->creationTime != 0 ? image->creationTime : Now();
        }
        file.source = std::move(source);
    });
}

// The order of checks is: frozen image, missing argument, then bad path.
int32_t CFsiDirectoryItem::BeginAdd(const std::string& path, bool argumentGiven,
                                    std::vector<std::string>* parts)
{
    const int32_t code = image->CheckOpen();
    if (code != kFsImageOk) {
        return code;
    }
    if (!argumentGiven) {
        return image->Fail(kFsImageInvalidArgument, path);
    }
    if (!SplitPath(path, parts)) {
        return image->Fail(kFsImageInvalidName, path);
    }
    return kFsImageOk;
}

int32_t CFsiDirectoryItem::AppendNew(const std::string& path, SFsiNode* parent,
                                     const std::string& name,
                                     const std::function<void(SFsiNode&)>& fill)
{
    // isDirectory is read before the child is moved away; the counters change only if no bad_alloc
    // was thrown.
    bool isDirectory = false;
    try {
        auto child = std::make_unique<SFsiNode>();
        child->name = image->tree->StoreName(name);
        fill(*child);
        isDirectory = child->isDirectory;
        image->tree->AppendChild(parent, std::move(child));
    } catch (const std::bad_alloc&) {
        return image->Fail(kFsImageOutOfMemory, path);
    }
    ++(isDirectory ? image->tree->directoryCount : image->tree->fileCount);
    return kFsImageOk;
}

namespace {

// The generated or trailing file as the stream reads any file: its size is the node's, once
// planned.
template <class TFile> class CFsiMadeSource : public IFsiFileSource
{
public:
    CFsiMadeSource(std::shared_ptr<TFile> generator, std::string path)
        : file(std::move(generator)), discPath(std::move(path))
    {
    }
    // AddFile asks for the size before `node` is set, so the new node starts at 0; after that the
    // node's own size is reported.
    uint64_t GetSize() const override { return node != nullptr ? node->size : 0; }
    int32_t ReadAt(uint64_t offset, uint8_t* buffer, uint32_t bytes) override
    {
        std::string why;
        const int32_t code = file->ReadAt(offset, buffer, bytes, &why);
        if (code != kFsImageOk) {
            // Keeps the latest reason, so that the description names it.
            failure = why;
        }
        return code;
    }
    std::string GetDescription() const override
    {
        return failure.empty() ? discPath : discPath + " (" + failure + ")";
    }

    const SFsiNode* node = nullptr;

private:
    std::shared_ptr<TFile> file;
    std::string discPath;
    std::string failure;
};

// Finds the node of a path just added below `folder`.
SFsiNode* FindAdded(SFsiTree& tree, SFsiNode* folder, const std::string& path)
{
    // The add with this path has just succeeded, so each step finds its node.
    std::vector<std::string> parts;
    SplitPath(path, &parts);
    SFsiNode* at = folder;
    for (const std::string& part : parts) {
        at = tree.FindChild(at, part);
    }
    return at;
}

} // namespace

int32_t CFsiDirectoryItem::AddGeneratedFile(const std::string& path,
                                            std::shared_ptr<IFsiGeneratedFile> generator)
{
    // Only one generated file is allowed per tree; a second one is an invalid argument.
    if (!generator || image->tree->generated) {
        return image->Fail(kFsImageInvalidArgument, path);
    }
    auto source = std::make_shared<CFsiMadeSource<IFsiGeneratedFile>>(generator, path);
    const int32_t code = AddFile(path, source);
    if (code != kFsImageOk) {
        return code;
    }
    // The node is looked up again because AppendNew moved it into the tree.
    SFsiNode* at = FindAdded(*image->tree, node, path);
    source->node = at;
    image->tree->generatedNode = at;
    image->tree->generated = std::move(generator);
    return kFsImageOk;
}

int32_t CFsiDirectoryItem::AddTrailingFile(const std::string& path,
                                           std::shared_ptr<IFsiTrailingFile> trailing)
{
    if (!trailing || image->tree->trailing) {
        return image->Fail(kFsImageInvalidArgument, path);
    }
    auto source = std::make_shared<CFsiMadeSource<IFsiTrailingFile>>(trailing, path);
    const int32_t code = AddFile(path, source);
    if (code != kFsImageOk) {
        return code;
    }
    SFsiNode* at = FindAdded(*image->tree, node, path);
    source->node = at;
    image->tree->trailingNode = at;
    image->tree->trailing = std::move(trailing);
    return kFsImageOk;
}

int32_t CFsiDirectoryItem::AddLocalFile(const std::string& path, const std::string& sourcePath)
{
    std::vector<std::string> parts;
    int32_t code = BeginAdd(path, true, &parts);
    if (code != kFsImageOk) {
        return code;
    }
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (stat(sourcePath.c_str(), &st) != 0) {
        return image->Fail(FsImageCodeForErrno(errno), sourcePath);
    }
    if (!S_ISREG(st.st_mode)) {
        return image->Fail(kFsImageSourceNotRegular, sourcePath);
    }
    if (access(sourcePath.c_str(), R_OK) != 0) {
        return image->Fail(kFsImageSourceUnreadable, sourcePath);
    }
    return AddStatedFile(path, parts, sourcePath, st);
}

// Uses the caller's stat result as given, with no stat or access check of its own.
int32_t CFsiDirectoryItem::AddLocalFile(const std::string& path, const std::string& sourcePath,
                                        const struct stat& st)
{
    std::vector<std::string> parts;
    const int32_t code = BeginAdd(path, true, &parts);
    if (code != kFsImageOk) {
        return code;
    }
    if (!S_ISREG(st.st_mode)) {
        return image->Fail(kFsImageSourceNotRegular, sourcePath);
    }
    return AddStatedFile(path, parts, sourcePath, st);
}

int32_t CFsiDirectoryItem::AddStatedFile(const std::string& path,
                                         const std::vector<std::string>& parts,
                                         const std::string& sourcePath, const struct stat& st)
{
    SFsiNode* parent = nullptr;
    const int32_t code = ParentForNewItem(path, parts, &parent);
    if (code != kFsImageOk) {
        return code;
    }
    SFsiTree& tree = *image->tree;
    // The node points at the path stored in tree.sourcePaths, not at the caller's string.
    return AppendNew(path, parent, parts.back(), [&tree, &st, &sourcePath](SFsiNode& file) {
        file.size = static_cast<uint64_t>(st.st_size);
        file.modifiedTime = st.st_mtime;
        // Any execute bit, for user, group or other, marks the file executable.
        file.executable = (st.st_mode & 0111) != 0;
        file.RecordSource(st);
        tree.sourcePaths.push_back(sourcePath);
        file.sourcePath = &tree.sourcePaths.back();
        file.sourceIsFullPath = true;
    });
}

int32_t CFsiDirectoryItem::AddTree(const std::string& sourceFolder, bool includeBase)
{
    int32_t code = image->CheckOpen();
    if (code != kFsImageOk) {
        return code;
    }
    std::string folder = sourceFolder;
    // Trailing slashes are dropped but a lone "/" is kept; "/data/pics//" becomes "/data/pics",
    // with the base name "pics".
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    std::string baseName;
    if (includeBase) {
        const size_t slash = folder.rfind('/');
        baseName = slash == std::string::npos ? folder : folder.substr(slash + 1);
        // "/" gives an empty base name and is refused when the base is included.
        if (baseName.empty() || baseName == "." || baseName == "..") {
            return image->Fail(kFsImageInvalidName, sourceFolder);
        }
        // A clash is found before the scan, so no time is spent scanning.
        if (image->tree->FindChild(node, baseName)) {
            return image->Fail(kFsImageNameExists, baseName);
        }
    }
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // A path that is not a folder is reported as a source that is not regular.
        return image->Fail(error == ENOTDIR ? kFsImageSourceNotRegular : FsImageCodeForErrno(error),
                           sourceFolder);
    }
    struct stat st = {};
    fstat(fd, &st);
    // The base node is built outside the tree and is attached only after the scan succeeds.
    auto base = std::make_unique<SFsiNode>();
    base->name = image->tree->StoreName(baseName);
    base->isDirectory = true;
    base->isScanRoot = true;
    image->tree->sourcePaths.push_back(folder);
    base->sourcePath = &image->tree->sourcePaths.back();
    base->modifiedTime = st.st_mtime;
    std::vector<std::string> skipped;
    CFsiTreeScanner scanner(image->tree.get(), image->cancelFlag, &skipped, base.get(),
                            base->sourcePath);
    code = scanner.Scan(fd, folder);
    if (code != kFsImageOk) {
        return image->Fail(code, scanner.errorPath);
    }
    if (includeBase) {
        image->tree->AppendChild(node, std::move(base));
        ++image->tree->directoryCount;
    } else {
        // Every child is checked before any is moved, so one clash adds nothing; for example, if
        // the folder holds "a" and "b" and this folder already has "b", neither is added.
        for (const auto& child : base->children) {
            if (image->tree->FindChild(node, child->name)) {
                return image->Fail(kFsImageNameExists, FsiJoinPath(folder, child->name));
            }
        }
        for (auto& child : base->children) {
            image->tree->AppendChild(node, std::move(child));
        }
    }
    // Counts and skipped items are merged only once the scan has succeeded and the nodes are
    // attached.
    image->tree->fileCount += scanner.files;
    image->tree->directoryCount += scanner.directories;
    image->skippedItems.insert(image->skippedItems.end(), skipped.begin(), skipped.end());
    return kFsImageOk;
}

// Does not check `frozen`; the item it returns points at the same image and at the found node.
int32_t CFsiDirectoryItem::OpenDirectory(const std::string& path,
                                         std::unique_ptr<CFsiDirectoryItem>* item)
{
    std::vector<std::string> parts;
    if (!SplitPath(path, &parts)) {
        return image->Fail(kFsImageInvalidName, path);
    }
    SFsiNode* parent = nullptr;
    int32_t code = WalkToParent(*image->tree, node, parts, &parent);
    if (code != kFsImageOk) {
        return image->Fail(code, path);
    }
    SFsiNode* found = image->tree->FindChild(parent, parts.back());
    if (!found) {
        return image->Fail(kFsImagePathNotFound, path);
    }
    if (!found->isDirectory) {
        return image->Fail(kFsImageNotADirectory, path);
    }
    item->reset(new CFsiDirectoryItem(image, found));
    return kFsImageOk;
}
