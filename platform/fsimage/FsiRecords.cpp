/*
 * Lays out the directory and file records shared by the ISO 9660, Joliet and UDF writers, all from
 * positions already held in SFsiLayout. FsiWriteDotRecords chooses by `dots` between the ISO or
 * Joliet "." and ".." pair and the UDF parent entry. It returns the bytes written, so the caller
 * goes on right after them. Every UDF reference to a node's file entry is fileEntryLbn plus the
 * node's ordinal, which is also the block that FsiWriteUdfFileEntry tags.
 */
#include "platform/fsimage/FsiRecords.h"

#include "platform/fsimage/FsiBytes.h"
#include "platform/fsimage/FsiRockRidge.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kSector = kFsiSectorBytes;
constexpr uint64_t kUdfExtentMax = kFsiUdfExtentMax;
constexpr uint32_t kUdfFileEntryHead = kFsiUdfFileEntryHead;
const char kImplementation[] = "*Korvex";

} // namespace

// Adds 33 fixed bytes, a pad byte after an even-length identifier so the system use area starts at
// an even offset, and a pad byte after an odd system use area. For example, a 1-byte identifier
// with 62 bytes of Rock Ridge gives 96.
size_t IsoRecordLength(size_t identifierBytes, size_t systemUseBytes)
{
    return 33 + identifierBytes + ((identifierBytes % 2 == 0) ? 1 : 0) + systemUseBytes +
           systemUseBytes % 2;
}

void PutIsoRecord(uint8_t* p, uint32_t extent, uint32_t length, int64_t time, uint8_t flags,
                  const uint8_t* identifier, size_t identifierBytes, std::string_view systemUse)
{
    const size_t total = IsoRecordLength(identifierBytes, systemUse.size());
    // The total is stored in one byte, so callers must keep records at 255 bytes or less.
    p[0] = static_cast<uint8_t>(total);
    p[1] = 0;
    PutBoth32(p + 2, extent);
    PutBoth32(p + 10, length);
    PutIsoShortDate(p + 18, time);
    p[25] = flags;
    p[26] = 0;
    p[27] = 0;
    // Volume sequence number 1, stored in both byte orders like the extent and the length.
    PutBoth16(p + 28, 1);
    p[32] = static_cast<uint8_t>(identifierBytes);
    std::memcpy(p + 33, identifier, identifierBytes);
    const size_t systemUseAt = 33 + identifierBytes + ((identifierBytes % 2 == 0) ? 1 : 0);
    // Without Rock Ridge the area is empty, and its view may point nowhere.
    std::copy(systemUse.begin(), systemUse.end(), p + systemUseAt);
}

void PutRegid(uint8_t* p, const char* identifier, const uint8_t* suffix, size_t suffixBytes)
{
    p[0] = 0;
    // The identifier takes at most 23 bytes after the leading zero byte, and the suffix at most 8
    // bytes from offset 24. Bytes not written keep whatever the buffer held.
    std::memcpy(p + 1, identifier, std::min<size_t>(23, std::strlen(identifier)));
    if (suffix) {
        std::memcpy(p + 24, suffix, std::min<size_t>(8, suffixBytes));
    }
}

void PutImplementationRegid(uint8_t* p)
{
    const uint8_t suffix[2] = {4, 0};
    PutRegid(p, kImplementation, suffix, sizeof suffix);
}

size_t PutFid(uint8_t* p, uint32_t lbn, uint8_t characteristics, const std::string& osta,
              uint32_t icbLbn)
{
    // The descriptor is padded to a multiple of 4, and the memset zeroes the padding: a 9-byte
    // name gives 47 bytes, rounded up to 48.
    const size_t length = FsiUdfFidBytes(osta.size());
    std::memset(p, 0, length);
    PutLe16(p + 16, 1);
    p[18] = characteristics;
    p[19] = static_cast<uint8_t>(osta.size());
    // The ICB is one sector long, at block icbLbn.
    PutLe32(p + 20, kSector);
    PutLe32(p + 24, icbLbn);
    PutLe16(p + 28, 0);
    PutLe16(p + 36, 0);
    std::copy(osta.begin(), osta.end(), p + 38);
    PutUdfTag(p, 257, lbn, length);
    return length;
}

size_t FsiWriteIsoDotRecords(const SFsiLayout& layout, bool joliet, uint32_t dirIndex, uint8_t* out)
{
    const SFsiDirInfo& dir = layout.dirs[dirIndex];
    // The root has no parent, so its ".." points back at the root itself.
    const SFsiNode* parentNode = dir.node->parent ? dir.node->parent : dir.node;
    const SFsiDirInfo& parent = layout.dirs[parentNode->dirIndex];
    const uint8_t dot = 0;
    const uint8_t dotdot = 1;
    // Only the primary tree carries Rock Ridge; Joliet records get an empty system use area.
    const bool rockRidge = layout.rockRidge && !joliet;
    const std::string dotUse = rockRidge ? FsiRrDotSystemUse(layout, dirIndex, false) : "";
    const std::string dotdotUse = rockRidge ? FsiRrDotSystemUse(layout, dirIndex, true) : "";
    PutIsoRecord(out, joliet ? dir.jolietSector : dir.isoSector,
                 joliet ? dir.jolietBytes : dir.isoBytes, dir.node->modifiedTime, 2, &dot, 1,
                 dotUse);
    // The ".." record starts right after the "." record, whose length depends on its system use
    // bytes (the root's has more than the others).
    const size_t dotLength = IsoRecordLength(1, dotUse.size());
    PutIsoRecord(out + dotLength, joliet ? parent.jolietSector : parent.isoSector,
                 joliet ? parent.jolietBytes : parent.isoBytes, parentNode->modifiedTime, 2,
                 &dotdot, 1, dotdotUse);
    return dotLength + IsoRecordLength(1, dotdotUse.size());
}

size_t FsiWriteUdfParentEntry(const SFsiLayout& layout, uint32_t dirIndex, uint8_t* out)
{
    const SFsiDirInfo& dir = layout.dirs[dirIndex];
    const SFsiNode* parentNode = dir.node->parent ? dir.node->parent : dir.node;
    // The parent entry has an empty name and points at the parent node's file entry. For the root,
    // that is its own entry.
    return PutFid(out, dir.udfLbn, 0x0A, std::string(), layout.fileEntryLbn + parentNode->ordinal);
}

void FsiWriteUdfFileEntry(const SFsiLayout& layout, uint32_t ordinal, uint8_t* p)
{
    std::memset(p, 0, kSector);
    const SFsiNode* node = layout.nodes[ordinal];
    PutLe16(p + 20, 4);
    PutLe16(p + 24, 1);
    p[27] = node->isDirectory ? 4 : 5;
    PutLe16(p + 34, 0); // short allocation descriptors
    PutLe32(p + 36, 0xFFFFFFFFu);
    PutLe32(p + 40, 0xFFFFFFFFu);
    uint64_t length = node->size;
    uint32_t firstLbn = 0;
    if (node->isDirectory) {
        const SFsiDirInfo& dir = layout.dirs[node->dirIndex];
        PutLe32(p + 44, 0x14A5); // read and execute for everyone
        // The count is one more than the number of subfolders, capped at 0xFFFF to fit 16 bits.
        PutLe16(p + 48, static_cast<uint16_t>(std::min<uint32_t>(dir.subDirectories + 1, 0xFFFF)));
        length = dir.udfBytes;
        firstLbn = dir.udfLbn;
    } else {
        PutLe32(p + 44, 0x1084); // read for everyone
        PutLe16(p + 48, 1);
        // Block numbers of file data are relative to the partition start.
        firstLbn = node->dataSector - layout.partitionStart;
    }
    PutLe64(p + 56, length);
    PutLe64(p + 64, FsiBlocks(length));
    const int64_t time = node->modifiedTime;
    PutUdfTime(p + 72, time);
    PutUdfTime(p + 84, time);
    PutUdfTime(p + 96, time);
    PutLe32(p + 108, 1);
    PutImplementationRegid(p + 128);
    // The root gets 0, and any other node gets 15 plus its ordinal, so ordinal 1 gets 16.
    PutLe64(p + 160, ordinal == 0 ? 0 : 15 + static_cast<uint64_t>(ordinal));
    PutLe32(p + 168, 0);
    uint32_t adBytes = 0;
    uint64_t remaining = length;
    uint32_t lbn = firstLbn;
    // The length is split into extents of at most kUdfExtentMax bytes, a whole number of sectors,
    // so lbn advances exactly. A length of 0x80000000 gives 0x3FFFF800, 0x3FFFF800 and 0x1000 (24
    // bytes of descriptors), and a length of 0 gives none.
    while (remaining > 0) {
        const uint64_t part = std::min(remaining, kUdfExtentMax);
        PutLe32(p + kUdfFileEntryHead + adBytes, static_cast<uint32_t>(part));
        PutLe32(p + kUdfFileEntryHead + adBytes + 4, lbn);
        adBytes += 8;
        lbn += static_cast<uint32_t>(part / kSector);
        remaining -= part;
    }
    PutLe32(p + 172, adBytes);
    PutUdfTag(p, 261, layout.fileEntryLbn + ordinal, kUdfFileEntryHead + adBytes);
}

size_t FsiWriteDotRecords(const SFsiLayout& layout, uint8_t dots, uint32_t dirIndex, uint8_t* out)
{
    if (dots == kFsiDotsUdf) {
        return FsiWriteUdfParentEntry(layout, dirIndex, out);
    }
    return FsiWriteIsoDotRecords(layout, dots == kFsiDotsJoliet, dirIndex, out);
}
