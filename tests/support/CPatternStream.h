#pragma once

#include "platform/recording/Recorder.h"

#include <cstdint>
#include <string>

// Byte `offset` of the test pattern: varied enough that a shifted or repeated sector shows.
uint8_t PatternByte(uint64_t offset);

// True when the file holds exactly `size` bytes of the test pattern.
bool FileHoldsPattern(const std::string& path, uint64_t size);

// A stream of the test pattern that can fail or run dry at a chosen byte.
class CPatternStream : public IRecordingStream
{
public:
    explicit CPatternStream(uint64_t bytes) : size(bytes) {}
    uint64_t failAt = UINT64_MAX;
    int32_t failCode = kRecStreamFailed;
    uint64_t endAt = UINT64_MAX;

    uint64_t GetSize() const override { return size; }
    int32_t Read(uint8_t* buffer, uint32_t bytes, uint32_t* bytesRead) override;

private:
    uint64_t size;
    uint64_t position = 0;
};
