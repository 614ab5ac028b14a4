#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SFsiNode;
struct SFsiLayout;

// The finished image as a stream. Directory structures were laid out once; file data is read
// from the sources while the stream is read. Its size is known before the first read, and
// reading it again (after Seek(0)) yields the same bytes. One thread reads it at a time.
class CFsiImageStream
{
public:
    explicit CFsiImageStream(std::shared_ptr<const SFsiLayout> imageLayout);
    ~CFsiImageStream();
    CFsiImageStream(const CFsiImageStream&) = delete;
    CFsiImageStream& operator=(const CFsiImageStream&) = delete;

    uint64_t GetSize() const;
    uint64_t GetPosition() const { return position; }
    // Fills `buffer` with up to `bytes` bytes from the current position and stores the count;
    // fewer than asked only at the end of the image. A source that changed size, vanished or
    // cannot be read fails the read with a code, and GetErrorText() names the file; an empty
    // file is checked when a read reaches the end of the image (its bytes are then all given).
    int32_t Read(uint8_t* buffer, uint32_t bytes, uint32_t* bytesRead);
    int32_t Seek(uint64_t offset);
    const std::string& GetErrorText() const { return errorText; }

private:
    // Reads file data (or the zeros after it) at `position`: at most *count bytes, and no
    // further than the end of that file's last sector; *count becomes what was given.
    int32_t ReadDataPiece(uint8_t* out, uint32_t* count);
    int32_t ReadFileData(const SFsiNode& node, uint64_t offset, uint8_t* buffer, uint32_t bytes);
    int32_t ReadSourceData(const SFsiNode& node, uint64_t offset, uint8_t* buffer, uint32_t bytes);
    // Run when a read reaches the end of the image.
    int32_t CheckEmptyFiles();
    void CloseCurrent();
    // Hands the trailing file the whole sectors of [start, start + count) outside its run
    // that it has not had yet, the stream passing them in order.
    int32_t FeedTrailing(const uint8_t* data, uint64_t start, uint32_t count);
    int32_t AddToTrailing(uint64_t firstSector, const uint8_t* data, size_t sectors);
    // The sectors after the trailing file's run (the file systems' closing structures, made at
    // layout), handed over before the stream reads the file.
    int32_t FeedTail();

    std::shared_ptr<const SFsiLayout> layout;
    uint64_t position = 0;
    std::string errorText;
    const SFsiNode* currentNode = nullptr;
    int currentFd = -1;
    // With a trailing file: the bytes before `fedEnd` went to it (or lie in its run), and
    // `partial` holds those of the sector being assembled from unaligned reads.
    uint64_t fedEnd = 0;
    std::vector<uint8_t> partial;
};
