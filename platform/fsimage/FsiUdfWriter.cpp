/*
 * Builds the UDF side of the image, called in order: Name turns each folder's children into OSTA
 * compressed names, cutting and numbering as needed; ClaimFixedArea and Place reserve the
 * recognition sequence, the file set, one file entry block per node and each folder's identifier
 * records; WriteFixedArea fills the recognition sequence, both volume descriptor sequences, the
 * integrity descriptor and the first anchor; WriteMetadata writes the file set and folders;
 * WriteTail writes the closing anchor. `udfEntries`, indexed by dirIndex, carries the names from
 * Name through Place to WriteDirectories, so Name must run before Place and WriteMetadata after
 * it.
 */
#include "platform/fsimage/FsiUdfWriter.h"

#include "platform/fsimage/FsImageResult.h"
#include "platform/fsimage/FsiBytes.h"
#include "platform/fsimage/FsiNames.h"
#include "platform/fsimage/FsiRecords.h"

#include <algorithm>
#include <cstdio>
#include <set>

// On-disc structures follow ECMA-167 3rd edition as profiled by OSTA UDF 1.02 (volume
// recognition 2/9, anchor 3/10.2, descriptors 3/10 and 4/14, CRC 7.2.6).

namespace {

constexpr uint32_t kSector = kFsiSectorBytes;
constexpr uint64_t kUdfExtentMax = kFsiUdfExtentMax;
constexpr size_t kUdfMaxNameBytes = kFsiUdfMaxNameBytes;
constexpr uint32_t kUdfMainVds = 32;
constexpr uint32_t kUdfReserveVds = 48;
constexpr uint32_t kUdfIntegrity = 64;
constexpr uint32_t kUdfAnchor = kFsiUdfAnchor;
constexpr uint16_t kUdfRevision = 0x0102;

void PutCharspec(uint8_t* p)
{
    // Character set type 0 followed by its identifier; the bytes after it are not touched here.
    p[0] = 0;
    std::memcpy(p + 1, "OSTA Compressed Unicode", 23);
}

void PutDomainRegid(uint8_t* p)
{
    // The revision goes in little-endian, followed by a zero flags byte.
    const uint8_t suffix[3] = {kUdfRevision & 0xFF, kUdfRevision >> 8, 0};
    PutRegid(p, "*OSTA UDF Compliant", suffix, sizeof suffix);
}

void PutUdfRegid(uint8_t* p, const char* identifier)
{
    // UDF revision, then OS class 4 (UNIX) and identifier 0.
    const uint8_t suffix[4] = {kUdfRevision & 0xFF, kUdfRevision >> 8, 4, 0};
    PutRegid(p, identifier, suffix, sizeof suffix);
}

void PutDString(uint8_t* p, size_t field, std::u32string_view text)
{
    // The field is zeroed first, so an empty text leaves a length byte of 0.
    std::memset(p, 0, field);
    if (text.empty()) {
        return;
    }
    const std::string osta = FsiOstaCompress(text, field - 1);
    std::copy(osta.begin(), osta.end(), p);
    // The last byte holds the used length: "ABC" compressed with one byte per character is 4 bytes
    // (compression byte plus 3), so a 32-byte field ends in 4.
    p[field - 1] = static_cast<uint8_t>(osta.size());
}

// An anchor volume descriptor pointer to both volume descriptor sequences.
void PutAnchor(uint8_t* p, uint32_t location)
{
    // Main and reserve volume descriptor sequences are each 16 sectors long, at sectors 32 and 48.
    PutLe32(p + 16, 16 * kSector);
    PutLe32(p + 20, kUdfMainVds);
    PutLe32(p + 24, 16 * kSector);
    PutLe32(p + 28, kUdfReserveVds);
    PutUdfTag(p, 2, location, 512);
}

// The OSTA name of stem + tail, dropping characters from the stem until it fits; `unitBytes`
// is the width of one character in the compressed form.
std::string FitUdfName(const std::u32string& stem, const std::u32string& tail, size_t unitBytes)
{
    std::u32string s = stem;
    for (;;) {
        // The name is compressed again on every round, since dropping characters can change the
        // compressed size by more than the estimate.
        std::string candidate = FsiOstaCompress(s + tail, 4096);
        if (candidate.size() <= kUdfMaxNameBytes) {
            return candidate;
        }
        // Characters to drop, rounded up: a 261-byte candidate with 2-byte units is 6 over, so 3
        // characters go.
        const size_t over = (candidate.size() - kUdfMaxNameBytes + unitBytes - 1) / unitBytes;
        s.resize(s.size() > over ? s.size() - over : 0);
    }
}

} // namespace

CFsiUdfWriter::CFsiUdfWriter(CFsiLayoutPass& layoutPass)
    : pass(layoutPass), layout(layoutPass.Layout())
{
}

SFsiLimits CFsiUdfWriter::Limits() const
{
    SFsiLimits limits;
    limits.fileBytes = kFsiUdfMaxFileBytes;
    return limits;
}

uint32_t CFsiUdfWriter::ClaimFixedArea(uint32_t descriptorSector, uint32_t* fixedEnd)
{
    // The recognition sequence follows any other descriptors; the volume descriptors and the
    // first anchor sit at fixed sectors.
    recognitionSector = descriptorSector;
    *fixedEnd = std::max(*fixedEnd, kUdfAnchor + 1);
    // Three sectors are claimed, one each for BEA01, NSR02 and TEA01.
    return descriptorSector + 3;
}

int32_t CFsiUdfWriter::Place(uint64_t* next, std::string* errorText)
{
    // The partition starts at the next free sector: the file set takes blocks 0 and 1, the file
    // entries follow from block 2 in ordinal order, then the folders. With partitionStart 300 and
    // 10 nodes, the entries lie at 302 to 311 and the first folder at partition block 12.
    layout.partitionStart = static_cast<uint32_t>(*next);
    layout.fileEntryLbn = kFsiUdfFileSetBlocks;
    *next += kFsiUdfFileSetBlocks;
    pass.ReserveFileEntries(static_cast<uint32_t>(*next));
    *next += layout.nodes.size();
    for (SFsiDirInfo& dir : layout.dirs) {
        // Every folder starts with its parent entry, a record with an empty name.
        uint64_t bytes = FsiUdfFidBytes(0);
        for (const SUdfEntry& e : udfEntries[dir.node->dirIndex]) {
            bytes += FsiUdfFidBytes(e.osta.size());
        }
        // A folder's records must fit one extent; the result names the folder that does not.
        if (bytes > kUdfExtentMax) {
            *errorText = dir.node->SourcePath();
            return kFsImageTooLarge;
        }
        dir.udfBytes = static_cast<uint32_t>(bytes);
        // udfLbn is relative to the partition, unlike the absolute sector in `*next`.
        dir.udfLbn = static_cast<uint32_t>(*next - layout.partitionStart);
        *next += FsiBlocks(bytes);
    }
    return kFsImageOk;
}

void CFsiUdfWriter::WriteMetadata()
{
    // The file set is written and committed first, then every folder.
    WriteFileSet(pass.Begin(layout.partitionStart, kFsiUdfFileSetBlocks));
    pass.Commit();
    WriteDirectories();
    // Swapping with an empty vector frees the names, which nothing needs after this.
    std::vector<std::vector<SUdfEntry>>().swap(udfEntries);
}

void CFsiUdfWriter::WriteTail(uint8_t* tail)
{
    // The last sector of the image holds the second anchor, paired with the one at sector 256.
    PutAnchor(tail, pass.TotalSectors() - 1);
}

// UDF keeps every name whole up to 255 bytes of OSTA compressed Unicode (254 Latin-1 or 127
// UTF-16 characters); longer names are cut, the extension kept, and clashes numbered.
void CFsiUdfWriter::Name()
{
    udfEntries.resize(layout.dirs.size());
    for (SFsiDirInfo& dir : layout.dirs) {
        std::vector<SUdfEntry>& entries = udfEntries[dir.node->dirIndex];
        entries.reserve(dir.node->children.size());
        // Clashes are found by comparing compressed bytes, which are what a reader sees.
        std::set<std::string> taken;
        for (const auto& child : dir.node->children) {
            bool utf8 = true;
            const std::u32string name = FsiDecodeName(child->name, &utf8);
            if (!utf8) {
                pass.Notes()->push_back(child->SourcePath() +
                                        ": the name is not UTF-8; UDF shows each byte that is "
                                        "not as the Latin-1 character of that value");
            }
            // The 4096 limit lets the full length show, so `cut` can tell a name that is too long.
            std::string osta = FsiOstaCompress(name, 4096);
            const bool cut = osta.size() > kUdfMaxNameBytes;
            std::u32string stem = name;
            std::u32string ext;
            const size_t dot = name.rfind(U'.');
            // Only a dot past the first character with at most 16 characters from it counts as an
            // extension: ".bashrc" stays all stem, and "a.b" splits into "a" and ".b".
            if (dot != std::u32string::npos && dot > 0 && name.size() - dot <= 16) {
                stem = name.substr(0, dot);
                ext = name.substr(dot);
            }
            // The compression byte gives the width: 8 means one byte per character, otherwise two.
            const size_t unitBytes = static_cast<uint8_t>(osta[0]) == 8 ? 1 : 2;
            auto fit = [&](const std::u32string& tail) {
                return FitUdfName(stem, tail, unitBytes);
            };
            if (cut) {
                osta = fit(ext);
                pass.Notes()->push_back(
                    child->SourcePath() +
                    ": the name is longer than UDF allows (255 bytes) and is cut");
            }
            bool numbered = false;
            // A clash keeps the extension and tries stem + number + extension with n = 1, 2, ...
            // until a name is free, trimming the stem whenever the name is too long.
            if (!taken.insert(osta).second) {
                numbered = true;
                // A cut name has already been noted, so a clash after cutting adds no second note.
                if (!cut) {
                    pass.Notes()->push_back(child->SourcePath() +
                                            ": the name clashes in UDF and gets a number");
                }
                for (uint64_t n = 1;; ++n) {
                    const std::string number = FsiNumberSuffix(n);
                    osta = fit(std::u32string(number.begin(), number.end()) + ext);
                    if (taken.insert(osta).second) {
                        break;
                    }
                }
            }
            // Only names that differ from the source are kept for read-back.
            if (cut || numbered) {
                pass.KeepReadBackName(CFsiLayoutPass::EReadBack::kUdf, child.get(),
                                      FsiOstaToUtf16(osta));
            }
            entries.push_back({child.get(), std::move(osta)});
        }
    }
}

void CFsiUdfWriter::WriteFixedArea(uint8_t* meta)
{
    // `meta` is the scratch of the fixed area from sector 0 to the first anchor.
    const uint32_t partitionLength = pass.DataEnd() - layout.partitionStart;
    // Volume recognition sequence right after any other volume descriptors.
    uint32_t vrs = recognitionSector;
    const char* const kVrs[3] = {"BEA01", "NSR02", "TEA01"};
    for (const char* id : kVrs) {
        // Each recognition sector holds structure type 0, the five-letter identifier and version
        // 1.
        uint8_t* p = meta + static_cast<uint64_t>(vrs++) * kSector;
        p[0] = 0;
        std::memcpy(p + 1, id, 5);
        p[6] = 1;
    }
    char volumeSet[17];
    // Sixteen hex digits of the current time start the volume set identifier, followed by a space
    // and the volume name.
    std::snprintf(volumeSet, sizeof volumeSet, "%016llX",
                  static_cast<unsigned long long>(pass.Now()));
    const std::u32string volumeSetId(volumeSet, volumeSet + 16);

    // The main and the reserve sequence are the same except for the sectors in their tags.
    for (uint32_t copy = 0; copy < 2; ++copy) {
        const uint32_t first = copy == 0 ? kUdfMainVds : kUdfReserveVds;
        // Primary volume descriptor.
        uint8_t* p = meta + static_cast<uint64_t>(first) * kSector;
        PutLe32(p + 16, 1);
        PutLe32(p + 20, 0);
        PutDString(p + 24, 32, pass.VolumeName());
        PutLe16(p + 56, 1);
        PutLe16(p + 58, 1);
        PutLe16(p + 60, 2);
        PutLe16(p + 62, 2);
        PutLe32(p + 64, 1);
        PutLe32(p + 68, 1);
        PutDString(p + 72, 128, volumeSetId + U" " + pass.VolumeName());
        PutCharspec(p + 200);
        PutCharspec(p + 264);
        PutImplementationRegid(p + 344);
        PutUdfTime(p + 376, pass.Now());
        PutImplementationRegid(p + 388);
        PutUdfTag(p, 1, first, 512);
        // Implementation use volume descriptor.
        p += kSector;
        PutLe32(p + 16, 2);
        PutUdfRegid(p + 20, "*UDF LV Info");
        PutCharspec(p + 52);
        PutDString(p + 116, 128, pass.VolumeName());
        PutImplementationRegid(p + 352);
        PutUdfTag(p, 4, first + 1, 512);
        // Partition descriptor: one read-only partition holding the files' data.
        p += kSector;
        PutLe32(p + 16, 3);
        PutLe16(p + 20, 1);
        PutLe16(p + 22, 0);
        PutRegid(p + 24, "+NSR02");
        PutLe32(p + 184, 1);
        PutLe32(p + 188, layout.partitionStart);
        PutLe32(p + 192, partitionLength);
        PutImplementationRegid(p + 196);
        PutUdfTag(p, 5, first + 2, 512);
        // Logical volume descriptor.
        p += kSector;
        PutLe32(p + 16, 4);
        PutCharspec(p + 20);
        PutDString(p + 84, 128, pass.VolumeName());
        PutLe32(p + 212, kSector);
        PutDomainRegid(p + 216);
        // The file set descriptor as a long allocation descriptor: one sector long at block 0 of
        // partition reference 0.
        PutLe32(p + 248, kSector); // file set descriptor at partition block 0
        PutLe32(p + 252, 0);
        PutLe16(p + 256, 0);
        // One partition map, 6 bytes long in all, written at offset 440.
        PutLe32(p + 264, 6);
        PutLe32(p + 268, 1);
        PutImplementationRegid(p + 272);
        // The integrity sequence: two sectors at sector 64, the descriptor and its terminator.
        PutLe32(p + 432, 2 * kSector);
        PutLe32(p + 436, kUdfIntegrity);
        p[440] = 1;
        p[441] = 6;
        PutLe16(p + 442, 1);
        PutLe16(p + 444, 0);
        // The descriptor ends after its partition map: 440 + 6 = 446 bytes.
        PutUdfTag(p, 6, first + 3, 446);
        // Unallocated space descriptor: nothing is free on a finished image.
        p += kSector;
        PutLe32(p + 16, 5);
        PutLe32(p + 20, 0);
        // Only the header, the sequence number and a count of 0: 24 bytes.
        PutUdfTag(p, 7, first + 4, 24);
        // Terminating descriptor.
        p += kSector;
        PutUdfTag(p, 8, first + 5, 512);
    }

    // Logical volume integrity descriptor, closed.
    uint8_t* p = meta + static_cast<uint64_t>(kUdfIntegrity) * kSector;
    PutUdfTime(p + 16, pass.Now());
    PutLe32(p + 28, 1);
    PutLe64(p + 40, 16 + layout.nodes.size());
    PutLe32(p + 72, 1);
    // One partition, with 46 bytes of implementation use after its free-space entry (0) and size
    // entry, so the descriptor ends at 88 + 46 = 134.
    PutLe32(p + 76, 46);
    PutLe32(p + 80, 0);
    PutLe32(p + 84, partitionLength);
    PutImplementationRegid(p + 88);
    // The implementation use holds the file and folder counts, then the read and write revisions.
    PutLe32(p + 120, static_cast<uint32_t>(pass.Tree().fileCount));
    PutLe32(p + 124, static_cast<uint32_t>(layout.dirs.size()));
    PutLe16(p + 128, kUdfRevision);
    PutLe16(p + 130, kUdfRevision);
    PutLe16(p + 132, kUdfRevision);
    PutUdfTag(p, 9, kUdfIntegrity, 134);
    PutUdfTag(p + kSector, 8, kUdfIntegrity + 1, 512);

    // Anchor at 256; the closing one is written with the tail.
    PutAnchor(meta + static_cast<uint64_t>(kUdfAnchor) * kSector, kUdfAnchor);
}

// File set descriptor and its terminator at the start of the partition.
void CFsiUdfWriter::WriteFileSet(uint8_t* p)
{
    PutUdfTime(p + 16, pass.Now());
    PutLe16(p + 28, 3);
    PutLe16(p + 30, 3);
    PutLe32(p + 32, 1);
    PutLe32(p + 36, 1);
    PutLe32(p + 40, 0);
    PutLe32(p + 44, 0);
    PutCharspec(p + 48);
    PutDString(p + 112, 128, pass.VolumeName());
    PutCharspec(p + 240);
    PutDString(p + 304, 32, pass.VolumeName());
    PutLe32(p + 400, kSector);
    // The root's ICB points at the first file entry block, the node of ordinal 0.
    PutLe32(p + 404, layout.fileEntryLbn);
    PutLe16(p + 408, 0);
    PutDomainRegid(p + 416);
    // Tag locations here are blocks inside the partition: 0 for the file set, 1 for its
    // terminator.
    PutUdfTag(p, 256, 0, 512);
    PutUdfTag(p + kSector, 8, 1, 512);
}

void CFsiUdfWriter::WriteDirectories()
{
    for (const SFsiDirInfo& dir : layout.dirs) {
        // Begin takes an absolute sector, so the partition start is added back to udfLbn.
        uint8_t* base = pass.Begin(layout.partitionStart + dir.udfLbn, FsiBlocks(dir.udfBytes));
        uint64_t offset = 0;
        // The partition block where the next record starts, used in its tag: at offset 2100 in a
        // folder at block 12 this gives 13.
        auto lbnAt = [&] { return static_cast<uint32_t>(dir.udfLbn + offset / kSector); };
        // The parent entry is written first; the commit marks it as a dot record that is made
        // again when read.
        offset = FsiWriteDotRecords(layout, kFsiDotsUdf, dir.node->dirIndex, base);
        for (const SUdfEntry& e : udfEntries[dir.node->dirIndex]) {
            // Each record points at its node's file entry, fileEntryLbn + ordinal, with bit 0x02
            // set only for folders.
            offset += PutFid(base + offset, lbnAt(), e.node->isDirectory ? 0x02 : 0x00, e.osta,
                             layout.fileEntryLbn + e.node->ordinal);
        }
        pass.Commit(kFsiDotsUdf, dir.node->dirIndex);
    }
}
