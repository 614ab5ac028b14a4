#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A source of one file's bytes for the image. The image asks for the size once, when the file
// is added, and reads the bytes only while its own stream is read, possibly several times.
class IFsiFileSource
{
public:
    virtual ~IFsiFileSource() = default;
    virtual uint64_t GetSize() const = 0;
    // Reads `bytes` bytes at `offset` into `buffer`; fewer than asked is a failure, since the
    // size was promised when the file was added. Returns a result code of the builder's table.
    // A read of 0 bytes at offset 0 only checks that the source still has its size.
    virtual int32_t ReadAt(uint64_t offset, uint8_t* buffer, uint32_t bytes) = 0;
    // What failure texts call this source (its path).
    virtual std::string GetDescription() const = 0;
};

// One file of the image as a generated file sees it.
struct SFsiFileInfo
{
    std::string discPath; // from the image's root, '/' between folders
    uint64_t size = 0;
};

// A file made from the image's other files while the stream is read (a checksum list, say).
// Its data is placed after every other file's, so by the time the stream reaches it each of
// them has passed once; its size must be known when the image is laid out.
class IFsiGeneratedFile
{
public:
    virtual ~IFsiGeneratedFile() = default;
    // At layout: every other file, in the image's order; returns the generated file's size.
    virtual uint64_t Plan(const std::vector<SFsiFileInfo>& files) = 0;
    // The bytes of files[index] at `offset`, as the stream passes them.
    virtual void Pass(size_t index, uint64_t offset, const uint8_t* data, uint32_t bytes) = 0;
    // Its own bytes, asked when the stream reaches them; a code of the builder's table, and
    // on failure `errorText` says why (naming the file at fault).
    virtual int32_t ReadAt(uint64_t offset, uint8_t* buffer, uint32_t bytes,
                           std::string* errorText) = 0;
};

// A file made from every other sector of the image while the stream is read (recovery data,
// say). Its data is placed last, after the generated file's; the stream hands it every sector
// outside its own run once, those the file systems put after it included, before it reads it.
class IFsiTrailingFile
{
public:
    virtual ~IFsiTrailingFile() = default;
    // At layout: its size in sectors when the image's other sectors number `otherSectors`.
    virtual uint64_t PlanSectors(uint64_t otherSectors) = 0;
    // Once laid out: the image's sectors in all and the first sector of its own run.
    virtual int32_t Start(uint64_t imageSectors, uint64_t firstSector, std::string* errorText) = 0;
    // Whole sectors outside its run, each once; `firstSector` is the image sector of data[0].
    virtual int32_t AddSectors(uint64_t firstSector, const uint8_t* data, size_t sectorCount,
                               std::string* errorText) = 0;
    // Its own bytes, asked in order once every other sector was added.
    virtual int32_t ReadAt(uint64_t offset, uint8_t* buffer, uint32_t bytes,
                           std::string* errorText) = 0;
};

// A read stream on a local file, opened at once and kept open (read-only, creating nothing),
// so that the file can still be read while the image is written even if it is renamed.
class CFsiLocalFile : public IFsiFileSource
{
public:
    ~CFsiLocalFile() override;
    CFsiLocalFile(const CFsiLocalFile&) = delete;
    CFsiLocalFile& operator=(const CFsiLocalFile&) = delete;

    // Opens `path`; on failure returns nullptr and sets `*result` when given.
    static std::shared_ptr<CFsiLocalFile> Open(const std::string& path, int32_t* result = nullptr);

    uint64_t GetSize() const override { return size; }
    int32_t ReadAt(uint64_t offset, uint8_t* buffer, uint32_t bytes) override;
    std::string GetDescription() const override { return path; }
    int64_t GetModifiedTime() const { return modifiedTime; }
    bool IsExecutable() const { return executable; }

private:
    CFsiLocalFile(int openFd, std::string sourcePath, uint64_t fileSize, int64_t mtime);

    int fd = -1;
    std::string path;
    uint64_t size = 0;
    int64_t modifiedTime = 0;
    bool executable = false;
    // When opened, in nanoseconds: a file rewritten in place keeps its size, not this. A link
    // made or removed changes it too, but leaves the open file's bytes alone: that is allowed.
    int64_t changeTime = 0;
    uint64_t links = 0;
};
