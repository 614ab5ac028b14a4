#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where everything of a recovery file lies, and the code's shape. Sector numbers inside the
// recovery file are relative to its first sector:
//   0                      header (first copy)
//   1 .. T                 checksum table (first copy)
//   1+T .. 1+T+m*S-1       parity: parity row r of code word j at 1+T + r*S + j
//   ..                     zero sectors filling the share
//   R-1-T .. R-2           checksum table (second copy)
//   R-1                    header (second copy)
// Protected sector q (the image's sectors in order, the recovery file left out) is data row
// q / S of code word q % S; a code word's rows past the last protected sector are zeros.
struct SRecoveryLayout
{
    uint64_t imageSectors = 0;
    uint64_t recoveryStart = 0;
    uint64_t recoverySectors = 0;
    uint64_t protectedSectors = 0;
    int percent = 0;
    uint32_t dataRows = 0;   // k
    uint32_t parityRows = 0; // m
    uint64_t codeWords = 0;  // S, also the interleave stride
    uint64_t tableSectors = 0;

    uint64_t ParityStart() const { return 1 + tableSectors; }
    uint64_t ParitySectors() const { return uint64_t{parityRows} * codeWords; }
    uint64_t SecondTableStart() const { return recoverySectors - 1 - tableSectors; }
    uint64_t ImageSectorOfProtected(uint64_t q) const
    {
        return q < recoveryStart ? q : q + recoverySectors;
    }
    // Protected index of an image sector, or false when it lies in the recovery file.
    bool ProtectedIndexOf(uint64_t imageSector, uint64_t& q) const;
    uint64_t ImageSectorOfParity(uint32_t row, uint64_t word) const
    {
        return recoveryStart + ParityStart() + uint64_t{row} * codeWords + word;
    }
};

// Checksum table entries per sector; the sector's last 4 bytes are its own CRC32C.
inline constexpr uint32_t kTableEntriesPerSector = 511;
inline constexpr uint32_t kRecoveryFormatVersion = 1;
inline constexpr size_t kRecoveryMagicBytes = 8;
inline constexpr char kRecoveryMagic[kRecoveryMagicBytes + 1] = "MVRLRECV";

// The layout of `protectedSectors` protected at `percent`, the recovery file starting at
// `recoveryStart`. False when percent is out of range or nothing is protected.
bool MakeRecoveryLayout(uint64_t protectedSectors, uint64_t recoveryStart, int percent,
                        SRecoveryLayout& layout);
// The layout of an image of `imageSectors` in all; false with `error` when no protected size
// gives exactly that many sectors or the run does not lie inside the image.
bool MakeImageLayout(uint64_t imageSectors, uint64_t recoveryStart, int percent,
                     SRecoveryLayout& layout, std::string& error);

// Standard CRC-32C (Castagnoli: reflected, initial and final value all ones).
uint32_t SectorCrc(const uint8_t* data, size_t bytes);

// Header sectors: identical copies, little-endian fields, a CRC32C of the first 2044 bytes in
// the last 4.
void WriteRecoveryHeader(const SRecoveryLayout& layout, uint8_t* sector);
// True when `sector` is an intact header whose numbers make a consistent layout.
bool ReadRecoveryHeader(const uint8_t* sector, SRecoveryLayout& layout);
// True when a table sector's own CRC checks.
bool TableSectorIntact(const uint8_t* sector);
void SealTableSector(uint8_t* sector);
// All table sectors of `crcs` (one per image sector; 0 for headers and tables themselves).
std::vector<uint8_t> BuildTable(const SRecoveryLayout& layout, const std::vector<uint32_t>& crcs);
// The table's entry for `imageSector` in a table sector.
uint32_t TableEntry(const uint8_t* tableSector, uint64_t imageSector);
// True for the recovery file's own headers and tables, which carry no table entry.
bool IsUnlisted(const SRecoveryLayout& layout, uint64_t imageSector);
