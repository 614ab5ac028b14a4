/*
 * Sizes a recovery file for a protected sector count and a share, chooses the Reed-Solomon shape
 * (layer A alone, or A plus a scattered layer B), maps protected and parity sectors to image
 * sectors, and serializes headers and checksum tables. RecoverySectors and ProtectedSectorsFitting
 * work in opposite directions: the first gives the file size for a protected size, and the second
 * searches for the protected size that fits an image. MakeRecoveryLayout fills the sizes, then
 * FitCode picks the rows and words. ReadRecoveryHeader rebuilds a layout from a header's inputs
 * and serializes it again, so a header is accepted only when every field equals what this code
 * derives.
 */
#include "platform/recovery/RecoveryLayout.h"

#include "platform/recovery/RecoveryCode.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cstring>

namespace {

// Code words of GF(2^8) Reed-Solomon hold at most 255 sectors.
constexpr uint64_t kMaxWordRows = 255;
// Far beyond any disc; keeps the share arithmetic inside 64 bits.
constexpr uint64_t kMaxProtectedSectors = uint64_t{1} << 50;
// Header and table sectors both carry their CRC32C in the last 4 bytes, computed over every byte
// before it.
constexpr size_t kHeaderCrcOffset = kRecoverySectorBytes - 4;

uint64_t CeilDiv(uint64_t a, uint64_t b)
{
    // Rounds up, e.g. CeilDiv(1000, 500) = 2 and CeilDiv(1001, 500) = 3; a + b - 1 must fit in 64
    // bits, which the kMaxProtectedSectors bound keeps.
    return (a + b - 1) / b;
}

void PutU32(uint8_t* at, uint32_t value)
{
    // Little-endian: byte 0 holds the least significant 8 bits.
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void PutU64(uint8_t* at, uint64_t value)
{
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t GetU32(const uint8_t* at)
{
    uint32_t value = 0;
    // Walks from the most significant byte down, the exact inverse of PutU32.
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

uint64_t GetU64(const uint8_t* at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

bool ValidPercent(int percent)
{
    return percent >= kMinRecoveryPercent && percent <= kMaxRecoveryPercent;
}

// Enough sectors for two headers, two tables and one parity row, whatever the share.
uint64_t LeastRecoverySectors(uint64_t protectedSectors)
{
    // Example: 1000 protected sectors give 8 + 2 * 2 + 5 = 17 sectors.
    return 8 + 2 * CeilDiv(protectedSectors, 500) + CeilDiv(protectedSectors, 200);
}

// Layer A's shape in `available` sectors: the most parity rows m whose code words still fit in
// GF(2^8), since long code words even out scattered damage. S = available / m code words of
// k = ceil(p / S) data rows; fewer than m sectors stay unused.
bool FitLayerA(SRecoveryLayout& layout, uint64_t available)
{
    const uint64_t p = layout.protectedSectors;
    // Counts m down from at most 254, so the first fit has the most parity rows and k keeps at
    // least one row of the 255. Example: p = 10000 and available = 300. Every m from 254 down to 8
    // fails (m = 8 gives 37 words and k = 271). m = 7 gives 42 words, k = 239 and 246 rows, so 294
    // sectors are used and 6 stay unused. False only when even m = 1 needs more than 254 data
    // rows.
    for (uint64_t m = std::min(available, kMaxWordRows - 1); m >= 1; --m) {
        const uint64_t words = available / m;
        const uint64_t k = CeilDiv(p, words);
        if (k + m <= kMaxWordRows) {
            layout.codeWords = words;
            layout.dataRows = static_cast<uint32_t>(k);
            layout.parityRows = static_cast<uint32_t>(m);
            return true;
        }
    }
    return false;
}

uint64_t Gcd(uint64_t a, uint64_t b)
{
    while (b != 0) {
        const uint64_t rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

// The inverse of `a` modulo `p` (a and p coprime).
uint64_t InverseMod(uint64_t a, uint64_t p)
{
    // Extended Euclid in signed 128 bits, so quotient * s cannot overflow for 64-bit inputs. The
    // final step folds a negative coefficient into [0, p). Example: a = 3 and p = 10 give 7, since
    // 21 mod 10 = 1.
    __int128 oldR = static_cast<__int128>(a % p);
    __int128 r = static_cast<__int128>(p);
    __int128 oldS = 1;
    __int128 s = 0;
    while (r != 0) {
        const __int128 quotient = oldR / r;
        const __int128 nextR = oldR - quotient * r;
        oldR = r;
        r = nextR;
        const __int128 nextS = oldS - quotient * s;
        oldS = s;
        s = nextS;
    }
    const auto modulus = static_cast<__int128>(p);
    return static_cast<uint64_t>(((oldS % modulus) + modulus) % modulus);
}

// Odd, coprime to p, near p times the golden ratio's fraction: neighbours in the image, and the
// sectors of one A word (p apart by S), land far apart in B's order.
uint64_t LayerBMultiplier(uint64_t p)
{
    // The product shifted right by 32 is about 0.618 * p, and | 1 makes it odd; stepping by 2
    // keeps it odd. Being coprime makes q -> q * a mod p a bijection with an inverse. Example: p =
    // 1000 gives 618, then 619, which is already coprime.
    uint64_t a = static_cast<uint64_t>((static_cast<unsigned __int128>(p) * 2654435769U) >> 32) | 1;
    while (Gcd(a, p) != 1) {
        a += 2;
    }
    return a;
}

// Fills the code's shape into a recovery file of `recoverySectors`; false when no parity fits.
bool FitCode(SRecoveryLayout& layout)
{
    const uint64_t p = layout.protectedSectors;
    const uint64_t r = layout.recoverySectors;
    // The table holds one entry for every image sector, protected and recovery alike, with
    // kTableEntriesPerSector entries per sector.
    layout.tableSectors = CeilDiv(p + r, kTableEntriesPerSector);
    // Two headers, two table copies and at least one parity sector must fit.
    if (r < 2 + 2 * layout.tableSectors + 1) {
        return false;
    }
    const uint64_t available = r - 2 - 2 * layout.tableSectors;
    if (layout.version >= 2) {
        // B words hold up to 253 data rows beside their 2 parity rows. Example: p = 10000 gives 40
        // words, 80 parity sectors and 250 data rows per word.
        const uint64_t bWords = CeilDiv(p, kMaxWordRows - kLayerBParityRows);
        const uint64_t bSectors = kLayerBParityRows * bWords;
        // B is tried on a copy, so a rejected try leaves layout unchanged, and layer A then gets
        // all available sectors.
        SRecoveryLayout withB = layout;
        if (available > bSectors && FitLayerA(withB, available - bSectors) &&
            withB.parityRows >= kLeastRowsBesideB) {
            withB.bParityRows = kLayerBParityRows;
            withB.bWords = bWords;
            withB.bDataRows = static_cast<uint32_t>(CeilDiv(p, bWords));
            withB.bMultiplier = LayerBMultiplier(p);
            layout = withB;
            return true;
        }
    }
    return FitLayerA(layout, available);
}

} // namespace

uint64_t RecoverySectors(uint64_t protectedSectors, int percent)
{
    if (protectedSectors == 0 || !ValidPercent(percent) ||
        protectedSectors > kMaxProtectedSectors) {
        return 0;
    }
    const auto share = static_cast<uint64_t>(percent);
    // r = p * s / (100 - s) makes r exactly s % of the image. Example: 9000 sectors at 10 % give
    // 1000, an image of 10000. p <= 2^50 keeps p * s inside 64 bits.
    const uint64_t byShare = CeilDiv(protectedSectors * share, 100 - share);
    // Small images take the floor, which keeps room for headers, tables and parity.
    return std::max(byShare, LeastRecoverySectors(protectedSectors));
}

uint64_t ProtectedSectorsFitting(uint64_t totalSectors, int percent)
{
    if (!ValidPercent(percent)) {
        return 0;
    }
    // protected + RecoverySectors(protected) rises strictly with protected.
    uint64_t low = 0;
    // Binary search for the largest p with p + RecoverySectors(p) <= total. mid rounds up, so low
    // = mid always moves forward, and mid >= 1 never asks RecoverySectors for 0. Returns 0 when
    // not even one sector fits.
    uint64_t high = std::min(totalSectors, kMaxProtectedSectors);
    while (low < high) {
        const uint64_t mid = low + (high - low + 1) / 2;
        if (mid + RecoverySectors(mid, percent) <= totalSectors) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return low;
}

void SCodeLayer::Place(uint64_t q, uint64_t& word, uint32_t& row) const
{
    // Multiplier 1 (layer A) keeps q as its place without a multiply. The 128-bit product avoids
    // overflow, since q and the multiplier can both be near 2^50.
    const uint64_t place = multiplier == 1
                               ? q
                               : static_cast<uint64_t>(static_cast<unsigned __int128>(q) *
                                                       multiplier % protectedSectors);
    // Example with 42 words: place 100 is word 16, row 2.
    word = place % words;
    row = static_cast<uint32_t>(place / words);
}

bool SCodeLayer::Member(uint64_t word, uint32_t row, uint64_t& q) const
{
    // Inverse of Place: row 2 of word 16 with 42 words is place 100, mapped back through the
    // inverse multiplier.
    const uint64_t place = uint64_t{row} * words + word;
    if (place >= protectedSectors) {
        return false;
    }
    q = inverse == 1 ? place
                     : static_cast<uint64_t>(static_cast<unsigned __int128>(place) * inverse %
                                             protectedSectors);
    return true;
}

SCodeLayer SRecoveryLayout::Layer(int which) const
{
    SCodeLayer layer;
    layer.protectedSectors = protectedSectors;
    // Layer A keeps multiplier and inverse at 1, so Place and Member use plain division there.
    if (which == 0) {
        layer.dataRows = dataRows;
        layer.parityRows = parityRows;
        layer.words = codeWords;
        layer.paritySector = recoveryStart + ParityStart();
        return layer;
    }
    layer.dataRows = bDataRows;
    layer.parityRows = bParityRows;
    layer.words = bWords;
    layer.multiplier = bMultiplier;
    layer.inverse = InverseMod(bMultiplier, protectedSectors);
    // B's parity follows directly after all of A's parity.
    layer.paritySector = recoveryStart + BParityStart();
    return layer;
}

int ParityLayerOf(const SRecoveryLayout& layout, uint64_t imageSector, uint64_t& word)
{
    const uint64_t first = layout.recoveryStart + layout.ParityStart();
    if (imageSector < first || imageSector >= layout.recoveryStart + layout.ParityEnd()) {
        return -1;
    }
    // A's parity is stored row-major, so the word is rel modulo S. Example with S = 42: rel 100 is
    // row 2 of word 16.
    const uint64_t rel = imageSector - first;
    if (rel < layout.ParitySectors()) {
        word = rel % layout.codeWords;
        return 0;
    }
    word = (rel - layout.ParitySectors()) % layout.bWords;
    return 1;
}

bool SRecoveryLayout::ProtectedIndexOf(uint64_t imageSector, uint64_t& q) const
{
    // Sectors before the recovery file keep their index. Sectors after it shift down by its
    // length. Example: with recoveryStart 5000 and 1000 recovery sectors, image sector 6200 is
    // protected sector 5200.
    if (imageSector < recoveryStart) {
        q = imageSector;
        return true;
    }
    if (imageSector < recoveryStart + recoverySectors || imageSector >= imageSectors) {
        return false;
    }
    q = imageSector - recoverySectors;
    return true;
}

bool MakeRecoveryLayout(uint64_t protectedSectors, uint64_t recoveryStart, int percent,
                        SRecoveryLayout& layout, uint32_t version)
{
    // Cleared first, so a rejected input returns a default layout. recoveryStart may equal
    // protectedSectors, which puts the file at the end of the image.
    layout = SRecoveryLayout{};
    const uint64_t recovery = RecoverySectors(protectedSectors, percent);
    if (recovery == 0 || recoveryStart > protectedSectors || version < 1 ||
        version > kRecoveryFormatVersion) {
        return false;
    }
    layout.version = version;
    layout.protectedSectors = protectedSectors;
    layout.recoverySectors = recovery;
    layout.imageSectors = protectedSectors + recovery;
    layout.recoveryStart = recoveryStart;
    layout.percent = percent;
    return FitCode(layout);
}

bool MakeImageLayout(uint64_t imageSectors, uint64_t recoveryStart, int percent,
                     SRecoveryLayout& layout, std::string& error, uint32_t version)
{
    if (!ValidPercent(percent)) {
        error = "The recovery share must be 1 to 50 %.";
        return false;
    }
    const uint64_t protectedSectors = ProtectedSectorsFitting(imageSectors, percent);
    // Only image sizes of the form p + RecoverySectors(p) have a layout. The search gives the
    // largest p that fits, and equality proves that size is exact.
    if (protectedSectors == 0 ||
        protectedSectors + RecoverySectors(protectedSectors, percent) != imageSectors) {
        error = "An image of " + std::to_string(imageSectors) +
                " sectors has no room laid out for recovery data at " + std::to_string(percent) +
                " %.";
        return false;
    }
    if (recoveryStart > protectedSectors ||
        !MakeRecoveryLayout(protectedSectors, recoveryStart, percent, layout, version)) {
        error = "The recovery file at sector " + std::to_string(recoveryStart) +
                " does not lie inside the image.";
        return false;
    }
    return true;
}

uint32_t SectorCrc(const uint8_t* data, size_t bytes)
{
    // An all-ones start and an inverted result give the standard CRC-32C. crc32_iscsi takes a
    // non-const buffer, hence the const_cast.
    return ~crc32_iscsi(const_cast<uint8_t*>(data), static_cast<int>(bytes), 0xFFFFFFFFU);
}

void WriteRecoveryHeader(const SRecoveryLayout& layout, uint8_t* sector)
{
    // Zeroing first leaves unused bytes, and version 1's absent layer-B fields, at zero.
    // ReadRecoveryHeader's byte comparison depends on this.
    std::memset(sector, 0, kRecoverySectorBytes);
    std::memcpy(sector, kRecoveryMagic, kRecoveryMagicBytes);
    PutU32(sector + 8, layout.version);
    PutU32(sector + 12, kRecoverySectorBytes);
    PutU64(sector + 16, layout.imageSectors);
    PutU64(sector + 24, layout.recoveryStart);
    PutU64(sector + 32, layout.recoverySectors);
    PutU64(sector + 40, layout.protectedSectors);
    PutU32(sector + 48, static_cast<uint32_t>(layout.percent));
    PutU32(sector + 52, layout.dataRows);
    PutU32(sector + 56, layout.parityRows);
    PutU32(sector + 60, 1); // Cauchy Reed-Solomon over GF(2^8), polynomial 0x11D
    PutU64(sector + 64, layout.codeWords);
    PutU64(sector + 72, layout.tableSectors);
    PutU32(sector + 80, kTableEntriesPerSector);
    PutU32(sector + 84, 1); // CRC-32C
    // Version 1 headers leave bytes 88 to 111 zero.
    if (layout.version >= 2) {
        PutU32(sector + 88, layout.bParityRows);
        PutU32(sector + 92, layout.bDataRows);
        PutU64(sector + 96, layout.bWords);
        PutU64(sector + 104, layout.bMultiplier);
    }
    PutU32(sector + kHeaderCrcOffset, SectorCrc(sector, kHeaderCrcOffset));
}

bool ReadRecoveryHeader(const uint8_t* sector, SRecoveryLayout& layout)
{
    // Magic, CRC, version and sector size are checked before any layout work. A percent below the
    // minimum is rejected later, since RecoverySectors returns 0 for it.
    if (std::memcmp(sector, kRecoveryMagic, kRecoveryMagicBytes) != 0 ||
        GetU32(sector + kHeaderCrcOffset) != SectorCrc(sector, kHeaderCrcOffset) ||
        GetU32(sector + 8) < 1 || GetU32(sector + 8) > kRecoveryFormatVersion ||
        GetU32(sector + 12) != kRecoverySectorBytes) {
        return false;
    }
    const uint32_t percent = GetU32(sector + 48);
    // The upper bound is checked on the unsigned value, before the cast to int could turn a huge
    // field negative.
    if (percent > static_cast<uint32_t>(kMaxRecoveryPercent) ||
        !MakeRecoveryLayout(GetU64(sector + 40), GetU64(sector + 24), static_cast<int>(percent),
                            layout, GetU32(sector + 8))) {
        return false;
    }
    // Every number must be the one the share gives, so a stray match is not taken for a header.
    uint8_t expected[kRecoverySectorBytes];
    // The whole sector is serialized again from the derived layout, so any field that disagrees
    // makes the byte comparison fail: image size, rows, words, table size or multiplier.
    WriteRecoveryHeader(layout, expected);
    return std::memcmp(expected, sector, kRecoverySectorBytes) == 0;
}

bool TableSectorIntact(const uint8_t* sector)
{
    // Table sectors keep their CRC where headers do, in the last 4 bytes.
    return GetU32(sector + kHeaderCrcOffset) == SectorCrc(sector, kHeaderCrcOffset);
}

void SealTableSector(uint8_t* sector)
{
    PutU32(sector + kHeaderCrcOffset, SectorCrc(sector, kHeaderCrcOffset));
}

std::vector<uint8_t> BuildTable(const SRecoveryLayout& layout, const std::vector<uint32_t>& crcs)
{
    std::vector<uint8_t> table(layout.tableSectors * kRecoverySectorBytes, 0);
    for (uint64_t sector = 0; sector < layout.imageSectors; ++sector) {
        // The entry for image sector s lies in table sector s / 511 at byte (s % 511) * 4.
        // Example: s = 1000 is table sector 1, byte 1956. 511 entries fill exactly the bytes
        // before the CRC, and crcs must hold imageSectors values.
        uint8_t* at = table.data() + (sector / kTableEntriesPerSector) * kRecoverySectorBytes +
                      (sector % kTableEntriesPerSector) * 4;
        PutU32(at, crcs[sector]);
    }
    // Sealed only after every entry is written, since the CRC covers them all.
    for (uint64_t t = 0; t < layout.tableSectors; ++t) {
        SealTableSector(table.data() + t * kRecoverySectorBytes);
    }
    return table;
}

uint32_t TableEntry(const uint8_t* tableSector, uint64_t imageSector)
{
    // Only the offset inside the sector is derived here; the caller passes the table sector that
    // holds imageSector.
    return GetU32(tableSector + (imageSector % kTableEntriesPerSector) * 4);
}

bool IsUnlisted(const SRecoveryLayout& layout, uint64_t imageSector)
{
    if (imageSector < layout.recoveryStart ||
        imageSector >= layout.recoveryStart + layout.recoverySectors) {
        return false;
    }
    const uint64_t rel = imageSector - layout.recoveryStart;
    // rel 0 is the first header, and 1..T the first table. rel >= SecondTableStart covers the
    // second table and the last header. Parity and padding sectors do have table entries.
    return rel <= layout.tableSectors || rel >= layout.SecondTableStart();
}
