#include "platform/recording/ChunkHash.h"

#include <algorithm>
#include <cstring>

void CChunkHasher::Add(const uint8_t* data, size_t bytes)
{
    while (bytes > 0) {
        size_t piece = std::min(bytes, kChunkBytes - stagingUsed);
        std::memcpy(staging.data() + stagingUsed, data, piece);
        stagingUsed += piece;
        data += piece;
        bytes -= piece;
        if (stagingUsed == kChunkBytes) {
            hashes.push_back(HashChunk(staging.data(), kChunkBytes));
            stagingUsed = 0;
        }
    }
}

void CChunkHasher::Finish()
{
    if (stagingUsed > 0) {
        hashes.push_back(HashChunk(staging.data(), stagingUsed));
    }
    stagingUsed = 0;
}

uint64_t CChunkHasher::HashChunk(const uint8_t* data, size_t bytes)
{
    // Four independent multiply-xor lanes keep the hash near memory speed.
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    uint64_t lane[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                        0x082EFA98EC4E6C89ull};
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        for (int k = 0; k < 4; ++k) {
            uint64_t word;
            std::memcpy(&word, data + i + size_t{8} * k, 8);
            lane[k] = (lane[k] ^ word) * kMul;
            lane[k] ^= lane[k] >> 29;
        }
    }
    uint64_t tail = bytes;
    for (; i < bytes; ++i) {
        tail = (tail ^ data[i]) * kMul;
    }
    uint64_t hash = tail;
    for (uint64_t value : lane) {
        hash = (hash ^ value) * kMul, hash ^= hash >> 32;
    }
    return hash;
}
