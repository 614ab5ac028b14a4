#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Reading a finished disc without mounting it: a folder that holds its files (a mounted disc,
// an extracted image), or an image file or drive read through a UDF or ISO 9660 reader.
// Paths are relative to the disc's root with '/' between names. A path that comes from a disc
// is never resolved outside it: images are looked up in their own tree, and a folder's files
// are opened beneath the folder only.

struct SDiscFile
{
    std::string path;
    uint64_t size = 0;
};

// One file of a disc, open for reading from its start.
class IDiscFileReader
{
public:
    virtual ~IDiscFileReader() = default;
    // Reads up to `bytes` into `buffer` and stores the count in `got` (0 at the end). False
    // with the reason in `error` when the medium cannot be read.
    virtual bool Read(uint8_t* buffer, size_t bytes, size_t& got, std::string& error) = 0;
};

class IDiscReader
{
public:
    virtual ~IDiscReader() = default;
    // What was found, for messages: "folder", "UDF image", "ISO 9660 image (Joliet)".
    virtual std::string GetKind() const = 0;
    // Every regular file of the disc with its size, in no set order.
    virtual bool ListFiles(std::vector<SDiscFile>& files, std::string& error) = 0;
    // The regular files of the disc's root folder alone, in no set order: a disc's own lists
    // are found without walking its whole tree.
    virtual bool ListRootFiles(std::vector<SDiscFile>& files, std::string& error) = 0;
    // The size of the regular file at `path`; false when the disc holds none there.
    virtual bool FileSize(const std::string& path, uint64_t& size) = 0;
    // The modification time the disc gives the file at `path`; false when it gives none.
    virtual bool FileTime(const std::string& path, int64_t& seconds, uint32_t& nanoseconds)
    {
        (void)path, (void)seconds, (void)nanoseconds;
        return false;
    }
    // Opens one file; nothing when it cannot be opened, with `missing` set when the disc has
    // no file of that path.
    virtual std::unique_ptr<IDiscFileReader> Open(const std::string& path, std::string& error,
                                                  bool& missing) = 0;
    // Whether several threads may open and read files at once (each reader kept to one
    // thread) and gain by it: not a drive, whose one head would seek back and forth.
    virtual bool ReadsInParallel() const { return false; }
};

// A folder is read as one; a file or block device as a UDF image when it holds a UDF tree
// (a bridge image's UDF keeps full names and files over 4 GiB), else as ISO 9660.
std::unique_ptr<IDiscReader> OpenDisc(const std::string& path, std::string& error);

// How the openers' error begins when an image's structure is damaged (its folders loop): such
// an image is refused, never read another way.
inline constexpr const char* kDamagedImage = "damaged image: ";

std::unique_ptr<IDiscReader> OpenFolderDisc(const std::string& path, std::string& error);
std::unique_ptr<IDiscReader> OpenUdfDisc(const std::string& path, std::string& error);
std::unique_ptr<IDiscReader> OpenIsoDisc(const std::string& path, std::string& error);

// A name as an image's Unicode tree holds it: bytes that are not UTF-8 were stored as the
// Latin-1 characters of the same values, so a path from a list made on the host is looked up
// in this form when it is not found as it is.
std::string DiscUnicodeForm(const std::string& bytes);
