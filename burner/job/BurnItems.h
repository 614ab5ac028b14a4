#pragma once

#include "platform/fsimage/CFsiStream.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr uint64_t kSectorBytes = 2048;

// Bytes each file counts beyond its blocks; set by the capacity display before it adds up the
// items (128 until then).
extern std::atomic<uint64_t> itemAllowanceBytes;

// One line of the burner's file list: a file or a whole folder, where it lives, under which
// name it goes on the disc, and how many bytes it takes there.
class CBaseObject
{
public:
    explicit CBaseObject(std::string source) : sourcePath(std::move(source)) {}
    virtual ~CBaseObject() = default;
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    // The disc path when one was given, else the source path.
    std::string GetName() const { return discPath.empty() ? sourcePath : discPath; }
    std::string GetPath() const { return sourcePath; }
    // Bytes on the disc, read afresh from the file system at every call.
    virtual uint64_t GetSize() const = 0;

    const std::string sourcePath;
    // Relative to the disc's root, folders separated by '/'; empty when none was given.
    const std::string discPath;

protected:
    CBaseObject(std::string disc, std::string source)
        : sourcePath(std::move(source)), discPath(std::move(disc))
    {
    }
};

class CFileObject : public CBaseObject
{
public:
    explicit CFileObject(std::string source) : CBaseObject(std::move(source)) {}
    // Name on the disc first.
    CFileObject(std::string disc, std::string source)
        : CBaseObject(std::move(disc), std::move(source))
    {
    }

    // Whole 2048-byte blocks, always one more than the full ones, plus the allowance; an empty
    // or unreadable file, and a folder named as a file, count 0.
    uint64_t GetSize() const override;
    // A read stream opened on the first call and kept; null (and tried again next time) when
    // the file cannot be opened. Not for use by two threads at once.
    std::shared_ptr<CFsiLocalFile> GetStream();
    // Closes the kept stream, so a long list does not hold one descriptor per file.
    void ReleaseStream() { stream.reset(); }

private:
    std::shared_ptr<CFsiLocalFile> stream;
};

// The checksum list of the burn's files: no file on the hard drive, but made while the image is
// written, from the files as they pass. Its list line names only its place on the disc.
class CChecksumObject : public CBaseObject
{
public:
    // `expectedBytes`: its length as far as the list's lines tell, for the capacity.
    CChecksumObject(std::string disc, uint64_t expectedBytes)
        : CBaseObject(std::move(disc), std::string()), bytes(expectedBytes)
    {
    }
    uint64_t GetSize() const override;

private:
    uint64_t bytes;
};

// A folder the list asks to be made empty on the disc: nothing is read for it, so it never
// gains what a folder of that name holds on the hard drive.
class CEmptyFolderObject : public CBaseObject
{
public:
    explicit CEmptyFolderObject(std::string disc) : CBaseObject(std::move(disc), std::string()) {}
    // Its record only: the allowance.
    uint64_t GetSize() const override { return itemAllowanceBytes.load(); }
};

class CDirObject : public CBaseObject
{
public:
    // Scans the folder at once. Links to folders are not followed, and a folder met again
    // inside itself (a bind mount) is left out, so the scan always ends. Anything that is not a
    // folder (a link to one aside) is listed as a file, to be named if it cannot be read.
    explicit CDirObject(std::string source);
    ~CDirObject() override;

    // The sum of the sub-folders' sizes, then of the files'.
    uint64_t GetSize() const override;

    const std::vector<std::unique_ptr<CDirObject>>& GetSubFolders() const { return subFolders; }
    const std::vector<std::unique_ptr<CFileObject>>& GetFiles() const { return files; }

private:
    friend class CDirScanner;
    struct SUnscanned
    {
    };
    CDirObject(std::string source, SUnscanned) : CBaseObject(std::move(source)) {}

    std::vector<std::unique_ptr<CDirObject>> subFolders;
    std::vector<std::unique_ptr<CFileObject>> files;
};
