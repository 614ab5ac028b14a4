#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One layer of code words over the protected sectors. Protected sector q goes to place
// q' = (q * multiplier) mod P (P protected sectors): data row q' / words of code word
// q' % words; a word's rows past P are zeros. Parity row r of word j is the sector
// paritySector + r * words + j of the image.
struct SCodeLayer
{
    uint64_t protectedSectors = 0;
    uint32_t dataRows = 0;   // k
    uint32_t parityRows = 0; // m
    uint64_t words = 0;      // S
    uint64_t multiplier = 1;
    uint64_t inverse = 1; // of the multiplier, mod P
    uint64_t paritySector = 0;

    void Place(uint64_t q, uint64_t& word, uint32_t& row) const;
    // The protected sector at a word's data row; false for the zero rows past P.
    bool Member(uint64_t word, uint32_t row, uint64_t& q) const;
    uint64_t ParitySectors() const { return uint64_t{parityRows} * words; }
    uint64_t ImageSectorOfParity(uint32_t row, uint64_t word) const
    {
        return paritySector + uint64_t{row} * words + word;
    }
};

// Where everything of a recovery file lies, and the code's shape. Sector numbers inside the
// recovery file are relative to its first sector:
//   0                      header (first copy)
//   1 .. T                 checksum table (first copy)
//   1+T ..                 layer A parity: parity row r of code word j at 1+T + r*S + j
//   then                   layer B parity: row r of word j at 1+T + m*S + r*S_B + j
//   ..                     zero sectors filling the share
//   R-1-T .. R-2           checksum table (second copy)
//   R-1                    header (second copy)
// Layer A: protected sector q (the image's sectors in order, the recovery file left out) is data
// row q / S of code word q % S. Layer B (none in format 1, or when the share is small) has
// words of up to 255 rows in a multiplicative order, so the sectors of one A word and of one
// burst fall into different B words; repair decodes the two layers in turns.
struct SRecoveryLayout
{
    uint32_t version = 0;
    uint64_t imageSectors = 0;
    uint64_t recoveryStart = 0;
    uint64_t recoverySectors = 0;
    uint64_t protectedSectors = 0;
    int percent = 0;
    uint32_t dataRows = 0;   // k
    uint32_t parityRows = 0; // m
    uint64_t codeWords = 0;  // S, also the interleave stride
    uint64_t tableSectors = 0;
    uint32_t bDataRows = 0;
    uint32_t bParityRows = 0; // 0: no layer B
    uint64_t bWords = 0;
    uint64_t bMultiplier = 0;

    uint64_t ParityStart() const { return 1 + tableSectors; }
    uint64_t ParitySectors() const { return uint64_t{parityRows} * codeWords; }
    uint64_t BParityStart() const { return ParityStart() + ParitySectors(); }
    uint64_t BParitySectors() const { return uint64_t{bParityRows} * bWords; }
    // Past the last parity sector of either layer.
    uint64_t ParityEnd() const { return BParityStart() + BParitySectors(); }
    int Layers() const { return bParityRows > 0 ? 2 : 1; }
    // Layer 0 (A) or 1 (B).
    SCodeLayer Layer(int which) const;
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
inline constexpr uint32_t kRecoveryFormatVersion = 2;
// Parity rows of layer B; with fewer than kLeastRowsBesideB left for layer A there is no B.
inline constexpr uint32_t kLayerBParityRows = 2;
inline constexpr uint32_t kLeastRowsBesideB = 6;
inline constexpr size_t kRecoveryMagicBytes = 8;
inline constexpr char kRecoveryMagic[kRecoveryMagicBytes + 1] = "MVRLRECV";

// The layout of `protectedSectors` protected at `percent`, the recovery file starting at
// `recoveryStart`, in format `version` (1 has layer A alone). False when percent is out of range
// or nothing is protected.
bool MakeRecoveryLayout(uint64_t protectedSectors, uint64_t recoveryStart, int percent,
                        SRecoveryLayout& layout, uint32_t version = kRecoveryFormatVersion);
// The layout of an image of `imageSectors` in all; false with `error` when no protected size
// gives exactly that many sectors or the run does not lie inside the image.
bool MakeImageLayout(uint64_t imageSectors, uint64_t recoveryStart, int percent,
                     SRecoveryLayout& layout, std::string& error,
                     uint32_t version = kRecoveryFormatVersion);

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
// The layer (0 or 1) whose parity holds `imageSector`, with its word; -1 for other sectors.
int ParityLayerOf(const SRecoveryLayout& layout, uint64_t imageSector, uint64_t& word);
