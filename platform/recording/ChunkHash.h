#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One chunk's 128-bit XXH3 digest: a read-back error slipping through is out of reach, and the
// hash runs far above any drive's rate.
struct SChunkDigest
{
    uint64_t low = 0;
    uint64_t high = 0;
    bool operator==(const SChunkDigest&) const = default;
};

// Hashes a byte stream in fixed chunks, so a read-back can be compared chunk by chunk without
// keeping the data. Bytes may arrive in pieces of any size.
class CChunkHasher
{
public:
    static constexpr size_t kChunkBytes = size_t{32} * 1024;

    void Add(const uint8_t* data, size_t bytes);
    // Hashes the last partial chunk; call once at the end.
    void Finish();
    const std::vector<SChunkDigest>& GetHashes() const { return hashes; }

    static SChunkDigest HashChunk(const uint8_t* data, size_t bytes);

private:
    std::vector<uint8_t> staging = std::vector<uint8_t>(kChunkBytes);
    size_t stagingUsed = 0;
    std::vector<SChunkDigest> hashes;
};
