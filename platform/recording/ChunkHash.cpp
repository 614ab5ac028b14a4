/*
 * Cuts a byte stream into 32 KiB chunks and hashes each with XXH3-128, copying into `staging` only
 * the bytes that do not start a whole chunk at a chunk boundary. Finish hashes the remaining
 * partial chunk, so 70000 bytes give two full chunks and one of 4464 bytes: three digests.
 */
#include "platform/recording/ChunkHash.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

void CChunkHasher::Add(const uint8_t* data, size_t bytes)
{
    while (bytes > 0) {
        // Whole chunks are hashed where they lie; only the pieces between them are staged.
        if (stagingUsed == 0 && bytes >= kChunkBytes) {
            hashes.push_back(HashChunk(data, kChunkBytes));
            data += kChunkBytes;
            bytes -= kChunkBytes;
            continue;
        }
        // Takes just enough to fill the staging chunk, or all that is left if that is less.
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
    // An empty tail adds no digest, so a stream of exact chunks ends with no short entry.
    if (stagingUsed > 0) {
        hashes.push_back(HashChunk(staging.data(), stagingUsed));
    }
    stagingUsed = 0;
}

SChunkDigest CChunkHasher::HashChunk(const uint8_t* data, size_t bytes)
{
    const XXH128_hash_t hash = XXH3_128bits(data, bytes);
    return {hash.low64, hash.high64};
}
