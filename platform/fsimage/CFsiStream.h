#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

private:
    CFsiLocalFile(int openFd, std::string sourcePath, uint64_t fileSize, int64_t mtime);

    int fd = -1;
    std::string path;
    uint64_t size = 0;
    int64_t modifiedTime = 0;
};
