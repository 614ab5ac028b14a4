#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The size CFileSystemImage::CreateResultImage gives for a UDF image (kFsiFileSystemUdf alone)
// of the same items, counted as the items arrive. It keeps a record per folder and nothing per
// file, so a disk of many files is measured without building its tree.
//
// The size is exact when every name is UTF-8 and short enough for UDF to keep whole. In a
// folder with a name that is not (UDF cuts it, or numbers it or a sibling when they read the
// same), every name counts as if it got a number, one to cut as the longest identifier UDF
// writes; the size is then at least the real one. So is it when a path comes twice: it counts
// twice, the image keeps one.
class CFsiSizeMeter
{
public:
    // Refuses a label with a NUL, as the builder does; the label does not change the size.
    int32_t SetVolumeName(const std::string& name);
    // A file of `length` bytes; the folders above it are made as needed. Fails, adding nothing,
    // for an invalid path, a file UDF cannot record, or the path of a folder (kFsImageNameExists).
    int32_t AddFile(std::string_view discPath, uint64_t length);
    // A folder, with the folders above it; kFsImageNameExists when it is there already.
    int32_t AddFolder(std::string_view discPath);
    // The image's size in bytes, or the builder's code for an image it cannot make (a folder or
    // the whole image past what UDF addresses).
    int32_t GetSize(uint64_t* bytes);

    const std::string& GetErrorText() const { return errorText; }

private:
    struct SFolder
    {
        uint64_t plainBytes = 0; // the children's identifiers, each name as it stands
        // At least the same when some names change: each grown by the longest number, a name
        // to cut counted as the longest identifier.
        uint64_t boundBytes = 0;
        bool mayRename = false; // a child's name depends on its siblings' names
    };
    struct SPathHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view path) const
        {
            return std::hash<std::string_view>{}(path);
        }
    };

    int32_t Fail(int32_t code, std::string_view item);
    // Brings `path` into the form "a/b/c" in `normal`, its last '/' at `normalSlash`; false
    // when a part is "." or "..", or there is none.
    bool Normalise(std::string_view path);
    // The record of `path` ("" for the root), made with the folders above it when new.
    SFolder& FolderOf(std::string_view path);
    void CountName(SFolder& folder, std::string_view name);

    std::unordered_map<std::string, SFolder, SPathHash, std::equal_to<>> folders{{"", SFolder()}};
    std::string normal;
    size_t normalSlash = std::string::npos;
    std::string lastPath; // the folder the last item went to, which the next one likely shares
    SFolder* lastFolder = nullptr;
    uint64_t nodes = 1; // root, folders and files: a file entry block each
    uint64_t dataBlocks = 0;
    std::string errorText;
};
