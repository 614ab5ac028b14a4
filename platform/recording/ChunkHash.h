#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Hashes a byte stream in fixed chunks, so a read-back can be compared chunk by chunk without
// keeping the data. Bytes may arrive in pieces of any size.
class CChunkHasher
{
public:
    static constexpr size_t kChunkBytes = size_t{32} * 1024;

    void Add(const uint8_t* data, size_t bytes);
    // Hashes the last partial chunk; call once at the end.
    void Finish();
    const std::vector<uint64_t>& GetHashes() const { return hashes; }

    static uint64_t HashChunk(const uint8_t* data, size_t bytes);

private:
    std::vector<uint8_t> staging = std::vector<uint8_t>(kChunkBytes);
    size_t stagingUsed = 0;
    std::vector<uint64_t> hashes;
};
