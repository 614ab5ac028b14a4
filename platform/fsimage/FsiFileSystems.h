#pragma once

#include <cstdint>

// File systems an image carries, as bits; any sum of them. Joliet always comes with an ISO 9660
// primary tree, and the file data is shared by all of them (a bridge image).
constexpr int32_t kFsiFileSystemIso9660 = 1;
constexpr int32_t kFsiFileSystemJoliet = 2;
constexpr int32_t kFsiFileSystemUdf = 4;
constexpr int32_t kFsiFileSystemAll =
    kFsiFileSystemIso9660 | kFsiFileSystemJoliet | kFsiFileSystemUdf;

constexpr uint32_t kFsiSectorBytes = 2048;

inline uint64_t FsiBlocks(uint64_t bytes)
{
    return (bytes + kFsiSectorBytes - 1) / kFsiSectorBytes;
}
