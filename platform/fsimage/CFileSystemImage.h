#pragma once

// How a burn uses the builder, on the burn thread:
//   CFileSystemImage image;
//   image.ChooseImageDefaultsForMediaType(mediaType);
//   image.SetFileSystemsToCreate(bits);      // kFsiFileSystemUdf when the user ticked none
//   image.SetVolumeName(label);
//   image.SetFreeMediaBlocks(freeBlocks);
//   image.GetRoot()->AddDirectory("A");     // kFsImageNameExists when A is there already
//   image.GetRoot()->AddFile("A/x", CFsiLocalFile::Open(sourcePath));
//   image.GetRoot()->AddTree(folder, true); // check the cancel request between items
//   image.CreateResultImage(&stream);       // stream->GetSize() is known at once
// The stream then goes to the writer, which may read it on another thread; its Read has the
// shape of the recording layer's stream, so an adapter only forwards the calls.

#include "platform/common/MediaType.h"
#include "platform/fsimage/CFsiImageStream.h"
#include "platform/fsimage/CFsiStream.h"
#include "platform/fsimage/FsImageResult.h"
#include "platform/fsimage/FsiFileSystems.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

struct SFsiTree;
struct SFsiNode;

// A folder of the image. Paths are relative to this folder, UTF-8, separated by '/'.
class CFsiDirectoryItem
{
public:
    // Adds one folder; its parent must exist. kFsImageNameExists when the name is taken.
    int32_t AddDirectory(const std::string& path);
    // Adds a file whose bytes come from `source`; its folder must exist.
    int32_t AddFile(const std::string& path, std::shared_ptr<IFsiFileSource> source);
    // Adds a local file by path (opened when the image is read, not now).
    int32_t AddLocalFile(const std::string& path, const std::string& sourcePath);
    // The same for a file the caller has just opened and looked at (`st`, from fstat): its
    // length and times are taken from `st`, so the source is not looked up once more. The
    // stream still checks them against the file when it reads it.
    int32_t AddLocalFile(const std::string& path, const std::string& sourcePath,
                         const struct stat& st);
    // Adds everything below the local folder `sourceFolder`, read now; with `includeBase` the
    // folder itself stands in this folder under its own name. Nothing is added on failure.
    int32_t AddTree(const std::string& sourceFolder, bool includeBase);
    // Adds the file `generator` makes from the image's other files while the stream is read;
    // its data comes after every other file's. One per image; its folder must exist.
    int32_t AddGeneratedFile(const std::string& path, std::shared_ptr<IFsiGeneratedFile> generator);
    // Adds the file `trailing` makes from every other sector of the image while the stream is
    // read; its data comes last of all. One per image; its folder must exist.
    int32_t AddTrailingFile(const std::string& path, std::shared_ptr<IFsiTrailingFile> trailing);
    // Hands out the item of an existing folder below this one.
    int32_t OpenDirectory(const std::string& path, std::unique_ptr<CFsiDirectoryItem>* item);

private:
    friend class CFileSystemImage;
    CFsiDirectoryItem(class CFileSystemImage* owner, SFsiNode* directoryNode)
        : image(owner), node(directoryNode)
    {
    }

    // The opening every Add* shares: the image still open, the argument given (else
    // kFsImageInvalidArgument) and `path` split into its names.
    int32_t BeginAdd(const std::string& path, bool argumentGiven, std::vector<std::string>* parts);
    // The common end of both AddLocalFile: a regular file whose `st` is known.
    int32_t AddStatedFile(const std::string& path, const std::vector<std::string>& parts,
                          const std::string& sourcePath, const struct stat& st);
    // Makes the node `name` in `parent`, `fill` setting the rest, and counts it.
    int32_t AppendNew(const std::string& path, SFsiNode* parent, const std::string& name,
                      const std::function<void(SFsiNode&)>& fill);
    // Finds the folder that is to hold the new item `path` (split into `parts`); fails when a
    // folder on the way is missing or is a file, or when the name is taken.
    int32_t ParentForNewItem(const std::string& path, const std::vector<std::string>& parts,
                             SFsiNode** parent);

    class CFileSystemImage* image;
    SFsiNode* node;
};

// Builds an ISO 9660 / Joliet / UDF 1.02 image from files and folders. Errors are result codes
// of the builder's table; GetErrorText() holds the last failure's text with the item's name.
class CFileSystemImage
{
public:
    CFileSystemImage();
    ~CFileSystemImage();
    CFileSystemImage(const CFileSystemImage&) = delete;
    CFileSystemImage& operator=(const CFileSystemImage&) = delete;

    // Sets the file systems and free blocks that suit a physical media type.
    int32_t ChooseImageDefaultsForMediaType(int32_t mediaType);
    int32_t SetFileSystemsToCreate(int32_t fileSystems);
    int32_t GetFileSystemsToCreate() const { return fileSystemsToCreate; }
    // Rock Ridge in the ISO 9660 tree (whole names up to 255 bytes, modes, times); on unless
    // turned off, and without effect on an image that has no ISO 9660 tree (UDF alone).
    int32_t SetRockRidge(bool enabled);
    bool GetRockRidge() const { return rockRidge; }
    // The label as given (UTF-8); each file system stores what it can carry of it.
    int32_t SetVolumeName(const std::string& name);
    const std::string& GetVolumeName() const { return volumeName; }
    // Room on the medium, in 2048-byte blocks (0 = not known). Additions are never refused for
    // size: the caller compares the result's size with the room it has.
    int32_t SetFreeMediaBlocks(int64_t blocks);
    int64_t GetFreeMediaBlocks() const { return freeMediaBlocks; }
    // Lets AddTree stop between entries (kFsImageCancelled) when the flag becomes true.
    void SetCancelFlag(const std::atomic<bool>* flag) { cancelFlag = flag; }
    // Fixes the times written into the image (seconds since 1970, UTC); 0 = now.
    void SetCreationTime(int64_t secondsSince1970) { creationTime = secondsSince1970; }

    CFsiDirectoryItem* GetRoot() { return &root; }
    int64_t GetFileCount() const;
    int64_t GetDirectoryCount() const;

    // Lays the image out and hands out its stream. The image keeps no tie to the stream: it may
    // be destroyed while the stream is read. Afterwards the image is fixed: changes and a
    // second result are refused (kFsImageFrozen); the stream can be read again after Seek(0).
    int32_t CreateResultImage(std::unique_ptr<CFsiImageStream>* stream);

    const std::string& GetErrorText() const { return errorText; }
    // Entries AddTree passed over because no disc can hold them (devices, pipes, sockets,
    // broken links, links to folders), each with the reason; the caller names them.
    const std::vector<std::string>& GetSkippedItems() const { return skippedItems; }
    // Files and folders whose UDF name could not be kept whole (longer than 255 bytes, or equal
    // to another after that), set by CreateResultImage. ISO 9660 and Joliet names are mapped
    // by their own rules and not listed.
    const std::vector<std::string>& GetRenamedItems() const { return renamedItems; }

private:
    friend class CFsiDirectoryItem;
    int32_t Fail(int32_t code, const std::string& item);
    int32_t CheckOpen();

    std::shared_ptr<SFsiTree> tree;
    CFsiDirectoryItem root;
    int32_t fileSystemsToCreate = kFsiFileSystemIso9660 | kFsiFileSystemJoliet;
    bool rockRidge = true;
    std::string volumeName;
    int64_t freeMediaBlocks = 0;
    int64_t creationTime = 0;
    const std::atomic<bool>* cancelFlag = nullptr;
    bool frozen = false;
    std::string errorText;
    std::vector<std::string> skippedItems;
    std::vector<std::string> renamedItems;
};
