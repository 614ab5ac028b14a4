/*
 * Generates a repeatable byte pattern, checks files against it, and serves it as a stream that
 * stops at size or endAt and fails once position reaches failAt.
 */
#include "tests/support/CPatternStream.h"

#include "tests/support/FileBytes.h"

#include <algorithm>

uint8_t PatternByte(uint64_t offset)
{
    // Bytes 0 to 7 share the word (0+1) times the constant and bytes 8 to 15 share (1+1) times it;
    // offset 9 takes the second byte of that word.
    const uint64_t word = (offset / 8 + 1) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint8_t>(word >> (8 * (offset % 8)));
}

bool FileHoldsPattern(const std::string& path, uint64_t size)
{
    const std::string data = ReadFile(path);
    if (data.size() != size) {
        return false;
    }
    for (uint64_t i = 0; i < size; ++i) {
        if (static_cast<uint8_t>(data[i]) != PatternByte(i)) {
            return false;
        }
    }
    return true;
}

int32_t CPatternStream::Read(uint8_t* buffer, uint32_t bytes, uint32_t* bytesRead)
{
    *bytesRead = 0;
    if (position >= failAt) {
        return failCode;
    }
    // Reads stop short of failAt, so the failure comes on the next call.
    const uint64_t end = std::min({size, endAt, failAt});
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(bytes, end - position));
    for (uint32_t i = 0; i < count; ++i) {
        buffer[i] = PatternByte(position + i);
    }
    position += count;
    *bytesRead = count;
    return kRecOk;
}
