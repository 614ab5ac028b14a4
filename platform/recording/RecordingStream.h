#pragma once

#include <cstdint>

// The data a writer pulls from: the image, read front to back once, on the writer's thread.
// The size is known before the first read. Reads ask for multiples of 2048 bytes; a stream
// hands out fewer bytes than asked only at its end.
class IRecordingStream
{
public:
    virtual ~IRecordingStream() = default;
    virtual uint64_t GetSize() const = 0;
    // Fills `buffer` with up to `bytes` bytes and stores the count in `bytesRead`; returns a
    // result code (negative on failure).
    virtual int32_t Read(uint8_t* buffer, uint32_t bytes, uint32_t* bytesRead) = 0;
};
