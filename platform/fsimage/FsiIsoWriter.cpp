/*
 * Builds the ISO 9660 directory tree, with an optional Joliet tree beside it and optional Rock
 * Ridge entries inside the ISO tree, for file data placed elsewhere. Name() gives each folder's
 * children their identifiers in isoEntries and jolietEntries, indexed by dirIndex and sorted.
 * Place() then walks the folders breadth first, sizes each folder and path table, and hands out
 * sectors from *next. WriteFixedArea() and WriteMetadata() fill those sectors through the pass.
 * OrderDirs sizes and WriteDirectories writes with the same record lengths and sector-packing
 * rules, so what is written fits the sectors handed out.
 */
#include "platform/fsimage/FsiIsoWriter.h"

#include "platform/fsimage/FsImageResult.h"
#include "platform/fsimage/FsiBytes.h"
#include "platform/fsimage/FsiNames.h"
#include "platform/fsimage/FsiRecords.h"
#include "platform/fsimage/FsiRockRidge.h"

#include <algorithm>
#include <set>
#include <unordered_set>

// On-disc structures follow ECMA-119 (ISO 9660: volume descriptors 8.4/8.5, directory records
// 9.1, path tables 9.4, multi-extent files 9.1.6) and Joliet (its supplementary descriptor with
// the UCS-2 level 3 escape).

namespace {

constexpr uint32_t kSector = kFsiSectorBytes;
// The largest length a 32-bit field holds that is still a whole number of sectors (2^32 − 2048),
// so each extent of a split file starts on a sector boundary.
constexpr uint64_t kIsoExtentMax = 0xFFFFF800ull;
constexpr uint32_t kIsoMaxDirectories = 65535;
constexpr size_t kJolietMaxUnits = 103;
// A directory record stores its own length in one byte.
constexpr size_t kIsoMaxRecord = 255;

// Compares two ISO 9660 identifiers part by part, the shorter padded with blanks.
int ComparePadded(std::string_view a, std::string_view b)
{
    // Blank padding decides prefixes. "AB" against "AB1" compares ' ' (0x20) with '1' (0x31), so
    // the shorter name sorts first; names that differ only by trailing blanks compare equal.
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
        const unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return 0;
}

uint32_t ExtentCount(uint64_t size)
{
    // An empty file still gets one record; a size of 2^32 − 2048 + 1 bytes needs two.
    return size == 0 ? 1 : static_cast<uint32_t>((size + kIsoExtentMax - 1) / kIsoExtentMax);
}

// Size of a directory whose records of `lengths` bytes never cross a sector boundary.
class CDirSizer
{
public:
    void Add(size_t length)
    {
        // A record that would cross into the next sector starts that sector instead: at offset
        // 2040, a 34-byte record moves to 2048 and ends at 2082.
        if (offset % kSector + length > kSector) {
            offset += kSector - offset % kSector;
        }
        offset += length;
    }
    // Rounded up to whole sectors; this is the size recorded for the folder.
    uint64_t Bytes() const { return FsiBlocks(offset) * kSector; }

private:
    uint64_t offset = 0;
};

void PutPadded(uint8_t* p, size_t field, std::string_view text)
{
    // Text longer than the field is cut; shorter text is padded with blanks.
    std::memset(p, ' ', field);
    std::memcpy(p, text.data(), std::min(field, text.size()));
}

void PutPaddedUcs2(uint8_t* p, size_t field, std::u16string_view text)
{
    // Writes field/2 big-endian UTF-16 units, cutting the text or padding it with blanks to fit.
    for (size_t i = 0; i + 1 < field; i += 2) {
        const char16_t c = i / 2 < text.size() ? text[i / 2] : u' ';
        PutBe16(p + i, c);
    }
}

} // namespace

class CFsiIsoWriter::CContinuationPacker
{
public:
    // The root's area starts after the ER entry that WriteDirectories copies to the front of the
    // root's continuation sectors.
    explicit CContinuationPacker(bool root) : offset(root ? FsiRrErBytes() : 0) {}
    // The offset from the folder's first continuation sector where an area of `bytes` goes.
    uint64_t Add(size_t bytes)
    {
        // OrderDirs and WriteDirectories feed this the same sizes in the same order, so the
        // Sectors() counted while sizing equals what writing fills.
        if (offset % kSector + bytes > kSector) {
            offset += kSector - offset % kSector;
        }
        const uint64_t at = offset;
        offset += bytes;
        return at;
    }
    uint32_t Sectors() const { return static_cast<uint32_t>(FsiBlocks(offset)); }

private:
    uint64_t offset;
};

CFsiIsoWriter::SRrPlan CFsiIsoWriter::PlanRockRidge(const SFsiNode& node,
                                                    size_t identifierBytes) const
{
    SRrPlan plan;
    if (!useRockRidge) {
        return plan;
    }
    const size_t names = FsiRrNameBytes(node.name);
    // Three fallbacks keep the record within 255 bytes. First, everything stays in the record.
    // Next, the name stays and the attributes move to a continuation area behind a CE entry. Last,
    // the attributes and CE stay and the name moves out.
    if (IsoRecordLength(identifierBytes, kFsiRrAttributeBytes + names) <= kIsoMaxRecord) {
        plan.inlineBytes = kFsiRrAttributeBytes + names;
    } else if (IsoRecordLength(identifierBytes, names + kFsiRrCeBytes) <= kIsoMaxRecord) {
        plan.inlineBytes = names + kFsiRrCeBytes;
        plan.continuationBytes = kFsiRrAttributeBytes;
    } else {
        plan.inlineBytes = kFsiRrAttributeBytes + kFsiRrCeBytes;
        plan.continuationBytes = names;
        // Tells WriteDirectories that the name, not the attributes, goes to the continuation area.
        plan.nameInline = false;
    }
    return plan;
}

std::string CFsiIsoWriter::SIsoEntry::Identifier() const
{
    // Folders have no extension or version. A file without an extension still gets ".;1", so base
    // "README" gives "README.;1".
    if (node->isDirectory) {
        return base;
    }
    return base + "." + ext + ";1";
}

bool CFsiIsoWriter::IsoLess(const SIsoEntry& a, const SIsoEntry& b)
{
    // Sorts by base first, then by extension, each compared with blank padding.
    const int byBase = ComparePadded(a.base, b.base);
    if (byBase != 0) {
        return byBase < 0;
    }
    return ComparePadded(a.ext, b.ext) < 0;
}

bool CFsiIsoWriter::JolietLess(const SJolietEntry& a, const SJolietEntry& b)
{
    const size_t n = std::max(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t ca = i < a.name.size() ? a.name[i] : u' ';
        const char16_t cb = i < b.name.size() ? b.name[i] : u' ';
        if (ca != cb) {
            return ca < cb;
        }
    }
    // Equal names, including those that differ only by trailing blanks, are not less than each
    // other, as std::sort requires.
    return false;
}

CFsiIsoWriter::CFsiIsoWriter(CFsiLayoutPass& layoutPass, bool withJoliet, bool withRockRidge)
    : pass(layoutPass), layout(layoutPass.Layout()), useJoliet(withJoliet),
      useRockRidge(withRockRidge)
{
    layout.rockRidge = withRockRidge;
}

SFsiLimits CFsiIsoWriter::Limits() const
{
    SFsiLimits limits;
    // Only the folder count is limited. Parent numbers are written as 16-bit fields in the path
    // tables, so 65535 folders is the most that can be numbered.
    limits.directories = kIsoMaxDirectories;
    return limits;
}

void CFsiIsoWriter::Name()
{
    NameIso();
    if (useJoliet) {
        NameJoliet();
    }
}

uint32_t CFsiIsoWriter::ClaimFixedArea(uint32_t descriptorSector, uint32_t* fixedEnd)
{
    // The primary descriptor, the Joliet one and the set terminator.
    firstDescriptor = descriptorSector;
    // Two sectors without Joliet, three with it. *fixedEnd only grows, so a claim that already
    // reaches further is kept.
    const uint32_t end = descriptorSector + (useJoliet ? 3 : 2);
    *fixedEnd = std::max(*fixedEnd, end);
    return end;
}

int32_t CFsiIsoWriter::Place(uint64_t* next, std::string*)
{
    // Ordered here, not when named: folder sizes count the generated file's extents, and its
    // size is known only once every tree has named its files.
    OrderDirs(false);
    if (useJoliet) {
        OrderDirs(true);
    }
    auto placeTables = [next](STreeDirs& t) {
        // Each tree has a little-endian (L) and a big-endian (M) copy of its path table, each
        // rounded up to whole sectors.
        t.lTable = static_cast<uint32_t>(*next);
        *next += FsiBlocks(t.pathTableBytes);
        t.mTable = static_cast<uint32_t>(*next);
        *next += FsiBlocks(t.pathTableBytes);
    };
    auto placeDirs = [next](STreeDirs& t) {
        // Folders get sectors in breadth-first order, and each extent is followed at once by its
        // continuation sectors. WriteDirectories relies on this when it computes
        // continuationSector.
        for (uint32_t dirIndex : t.order) {
            t.sector[dirIndex] = static_cast<uint32_t>(*next);
            *next += FsiBlocks(t.bytes[dirIndex]) + t.continuationSectors[dirIndex];
        }
    };
    // The order on disc is ISO path tables, Joliet path tables, ISO folders, then Joliet folders,
    // all contiguous from *next.
    placeTables(iso);
    if (useJoliet) {
        placeTables(joliet);
    }
    placeDirs(iso);
    if (useJoliet) {
        placeDirs(joliet);
    }
    if (useRockRidge) {
        // The root's continuation area begins right after its extent, with the ER entry at its
        // front.
        layout.rockRidgeRootCe = iso.sector[0] + static_cast<uint32_t>(FsiBlocks(iso.bytes[0]));
    }
    return kFsImageOk;
}

void CFsiIsoWriter::WriteFixedArea(uint8_t* fixed)
{
    // Descriptors start at the sector ClaimFixedArea recorded, counted from the start of `fixed`,
    // so ClaimFixedArea must run first.
    size_t sector = firstDescriptor;
    WriteDescriptor(fixed + sector++ * kSector, false);
    if (useJoliet) {
        WriteDescriptor(fixed + sector++ * kSector, true);
    }
    uint8_t* terminator = fixed + sector * kSector;
    // The set terminator is type 255, with the standard identifier and version 1.
    terminator[0] = 255;
    PutPadded(terminator + 1, 5, "CD001");
    terminator[6] = 1;
}

void CFsiIsoWriter::WriteMetadata()
{
    WritePathTables(false);
    WriteDirectories(false);
    // Swapping with an empty vector frees the memory, not just the elements. PathTableId and
    // OrderDirs read these lists, so every use of them for this tree is done before the swap.
    std::vector<std::vector<SIsoEntry>>().swap(isoEntries);
    if (useJoliet) {
        WritePathTables(true);
        WriteDirectories(true);
        std::vector<std::vector<SJolietEntry>>().swap(jolietEntries);
    }
}

void CFsiIsoWriter::NameIso()
{
    isoEntries.resize(layout.dirs.size());
    for (SFsiDirInfo& dir : layout.dirs) {
        // Entries are indexed by the folder's dirIndex, the same index that layout.dirs and every
        // STreeDirs vector use.
        std::vector<SIsoEntry>& entries = isoEntries[dir.node->dirIndex];
        entries.reserve(dir.node->children.size());
        std::unordered_set<std::string> taken;
        for (const auto& child : dir.node->children) {
            const std::u32string name = FsiDecodeName(child->name);
            SIsoEntry entry{child.get(), {}, {}};
            // Folders take up to 31 characters. A file splits at its last dot into an extension of
            // up to 8 and a base of up to 30 minus the extension. A 3-character extension leaves
            // 27 for the base; no extension leaves 30.
            size_t baseLimit = 31;
            std::u32string_view base = name;
            if (!child->isDirectory) {
                const size_t dot = name.rfind(U'.');
                if (dot != std::u32string::npos) {
                    base = std::u32string_view(name).substr(0, dot);
                    entry.ext = FsiIsoChars(std::u32string_view(name).substr(dot + 1), 8);
                }
                baseLimit = 30 - entry.ext.size();
            }
            entry.base = FsiIsoChars(base, baseLimit);
            // A name with nothing left in either part becomes "_".
            if (entry.base.empty() && entry.ext.empty()) {
                entry.base.assign(1, '_');
            }
            // Clashes are checked on base and extension together, so "A.TXT" and "A.DOC" can both
            // exist.
            auto key = [&entry] {
                return entry.ext.empty() ? entry.base : entry.base + "." + entry.ext;
            };
            if (!taken.insert(key()).second) {
                const std::string stem = entry.base;
                // Numbers count up until the key is free. The stem is cut so that base plus suffix
                // stays within baseLimit.
                for (uint64_t n = 1;; ++n) {
                    const std::string suffix = FsiNumberSuffix(n);
                    entry.base =
                        stem.substr(0, std::min(stem.size(), baseLimit - suffix.size())) + suffix;
                    if (taken.insert(key()).second) {
                        break;
                    }
                }
            }
            entries.push_back(std::move(entry));
        }
        // Sorting comes after naming, because a cut or numbered name can change its place.
        std::sort(entries.begin(), entries.end(), IsoLess);
    }
}

// Joliet names stay as close to the source names as the format allows: cut to 103 units (the
// extension kept), a few forbidden characters replaced, and clashes numbered.
void CFsiIsoWriter::NameJoliet()
{
    jolietEntries.resize(layout.dirs.size());
    for (SFsiDirInfo& dir : layout.dirs) {
        std::vector<SJolietEntry>& entries = jolietEntries[dir.node->dirIndex];
        entries.reserve(dir.node->children.size());
        std::set<std::u16string> taken;
        for (const auto& child : dir.node->children) {
            const std::u16string full = FsiJolietChars(FsiDecodeName(child->name));
            std::u16string stem = full;
            std::u16string ext;
            const size_t dot = full.rfind(u'.');
            // An extension is kept apart only for files whose last dot comes after the first unit
            // and whose extension, dot included, is at most 16 units. A folder, or any other name,
            // is cut as one stem.
            if (!child->isDirectory && dot != std::u16string::npos && dot > 0 &&
                full.size() - dot <= 16) {
                stem = full.substr(0, dot);
                ext = full.substr(dot);
            }
            // Names of at most 103 units stay as FsiJolietChars made them. Longer ones keep the
            // extension and lose the end of the stem.
            std::u16string name = full.size() <= kJolietMaxUnits
                                      ? full
                                      : FsiCutUtf16(stem, kJolietMaxUnits - ext.size()) + ext;
            if (name.empty()) {
                name.assign(1, u'_');
            }
            // On a clash the name is rebuilt from the stem, cut to 103 minus the extension and
            // suffix units, so the whole still fits.
            if (!taken.insert(name).second) {
                for (uint64_t n = 1;; ++n) {
                    const std::string number = FsiNumberSuffix(n);
                    const std::u16string suffix(number.begin(), number.end());
                    name = FsiCutUtf16(stem, kJolietMaxUnits - ext.size() - suffix.size()) +
                           suffix + ext;
                    if (taken.insert(name).second) {
                        break;
                    }
                }
            }
            // Only names that differ from the mapped source name are passed on to the pass.
            if (name != full) {
                pass.KeepReadBackName(CFsiLayoutPass::EReadBack::kJoliet, child.get(), name);
            }
            entries.push_back({child.get(), std::move(name)});
        }
        std::sort(entries.begin(), entries.end(), JolietLess);
    }
}

void CFsiIsoWriter::OrderDirs(bool forJoliet)
{
    // Fills the tree's per-folder vectors and its breadth-first order. It must run after Name,
    // since folder sizes depend on the identifiers and on the file sizes.
    STreeDirs& t = forJoliet ? joliet : iso;
    const size_t count = layout.dirs.size();
    t.number.assign(count, 0);
    t.sector.assign(count, 0);
    t.bytes.assign(count, 0);
    t.continuationSectors.assign(count, 0);
    t.order.clear(); // placed again when a trailing file's size settles
    t.order.reserve(count);
    t.order.push_back(0);
    t.number[0] = 1;
    // `order` grows while it is walked: each folder's subfolders are appended as its entries are
    // visited, which gives breadth-first order. A folder's number is its 1-based position in
    // `order`, the number the path tables use for parents; the root is 1.
    for (size_t i = 0; i < t.order.size(); ++i) {
        const uint32_t dirIndex = t.order[i];
        CDirSizer sizer;
        const bool rockRidge = useRockRidge && !forJoliet;
        // The '.' and '..' records come first, each with a 1-byte identifier. With Rock Ridge
        // their system-use bytes differ, so each is sized on its own.
        sizer.Add(
            IsoRecordLength(1, rockRidge ? FsiRrDotSystemUse(layout, dirIndex, false).size() : 0));
        sizer.Add(
            IsoRecordLength(1, rockRidge ? FsiRrDotSystemUse(layout, dirIndex, true).size() : 0));
        CContinuationPacker continuation(dirIndex == 0);
        auto visit = [&](SFsiNode* node, size_t identifierBytes) {
            // A file larger than one extent takes one record per extent, each with the same
            // system-use size. This matches the loop in WriteDirectories.
            const uint32_t records = node->isDirectory ? 1 : ExtentCount(node->size);
            const SRrPlan plan = rockRidge ? PlanRockRidge(*node, identifierBytes) : SRrPlan();
            for (uint32_t r = 0; r < records; ++r) {
                sizer.Add(IsoRecordLength(identifierBytes, plan.inlineBytes));
            }
            if (plan.continuationBytes > 0) {
                continuation.Add(plan.continuationBytes);
            }
            if (node->isDirectory) {
                t.order.push_back(node->dirIndex);
                t.number[node->dirIndex] = static_cast<uint32_t>(t.order.size());
            }
        };
        if (forJoliet) {
            for (const SJolietEntry& e : jolietEntries[dirIndex]) {
                // Joliet identifiers are UTF-16, two bytes per unit.
                visit(e.node, e.name.size() * 2);
            }
        } else {
            for (const SIsoEntry& e : isoEntries[dirIndex]) {
                // ISO identifiers of files include ".EXT;1".
                visit(e.node, e.Identifier().size());
            }
        }
        t.bytes[dirIndex] = static_cast<uint32_t>(sizer.Bytes());
        // Joliet records carry no Rock Ridge entries, so Joliet folders have no continuation
        // sectors.
        t.continuationSectors[dirIndex] = rockRidge ? continuation.Sectors() : 0;
    }
    // Path table size: 8 bytes per record plus the identifier, padded to even.
    uint64_t bytes = 0;
    for (uint32_t dirIndex : t.order) {
        const size_t idBytes = PathTableId(dirIndex, forJoliet).size();
        // A 5-byte folder identifier takes 8 + 5 + 1 = 14 bytes; the root's single zero byte takes
        // 8 + 1 + 1 = 10.
        bytes += 8 + idBytes + (idBytes % 2);
    }
    t.pathTableBytes = bytes;
}

std::string CFsiIsoWriter::PathTableId(uint32_t dirIndex, bool forJoliet) const
{
    // The root is named by a single zero byte; Joliet names are stored as UTF-16BE.
    std::string id(1, '\0');
    if (dirIndex == 0) {
        return id;
    }
    // The identifier is found by scanning the parent's entries for this node, which is linear in
    // the number of siblings.
    const SFsiNode* node = layout.dirs[dirIndex].node;
    const uint32_t parentIndex = node->parent->dirIndex;
    if (forJoliet) {
        for (const SJolietEntry& e : jolietEntries[parentIndex]) {
            if (e.node == node) {
                id.clear();
                for (char16_t c : e.name) {
                    id.push_back(static_cast<char>(c >> 8));
                    id.push_back(static_cast<char>(c & 0xFF));
                }
            }
        }
    } else {
        for (const SIsoEntry& e : isoEntries[parentIndex]) {
            if (e.node == node) {
                // A folder's ISO identifier is its base alone, which is also what
                // SIsoEntry::Identifier gives for folders.
                id = e.base;
            }
        }
    }
    return id;
}

void CFsiIsoWriter::WriteDescriptor(uint8_t* p, bool forJoliet)
{
    const STreeDirs& t = forJoliet ? joliet : iso;
    // Type 1 is the primary descriptor and type 2 the supplementary one that Joliet uses; the
    // fields after the names are shared.
    p[0] = forJoliet ? 2 : 1;
    PutPadded(p + 1, 5, "CD001");
    p[6] = 1;
    if (forJoliet) {
        PutPaddedUcs2(p + 8, 32, u"LINUX");
        // Joliet's volume identifier field is 32 bytes, so the name is cut to 16 UTF-16 units; the
        // 128-byte volume set field takes 64.
        PutPaddedUcs2(p + 40, 32, FsiCutUtf16(FsiJolietChars(pass.VolumeName()), 16));
        p[88] = 0x25;
        p[89] = 0x2F;
        p[90] = 0x45;
        PutPaddedUcs2(p + 190, 128, FsiCutUtf16(FsiJolietChars(pass.VolumeName()), 64));
        PutPaddedUcs2(p + 318, 128, u"");
        PutPaddedUcs2(p + 446, 128, u"");
        PutPaddedUcs2(p + 574, 128, u"KORVEX");
        PutPaddedUcs2(p + 702, 37, u"");
        PutPaddedUcs2(p + 739, 37, u"");
        PutPaddedUcs2(p + 776, 37, u"");
    } else {
        PutPadded(p + 8, 32, "LINUX");
        PutPadded(p + 40, 32, FsiIsoChars(pass.VolumeName(), 32));
        PutPadded(p + 190, 128, FsiIsoChars(pass.VolumeName(), 128));
        PutPadded(p + 318, 128, "");
        PutPadded(p + 446, 128, "");
        PutPadded(p + 574, 128, "KORVEX");
        PutPadded(p + 702, 37, "");
        PutPadded(p + 739, 37, "");
        PutPadded(p + 776, 37, "");
    }
    // These fields are the same for both trees: total sectors, volume set size and sequence number
    // 1, sector size, and this tree's path table size and locations. The L table location is
    // little-endian and the M table location big-endian.
    PutBoth32(p + 80, pass.TotalSectors());
    PutBoth16(p + 120, 1);
    PutBoth16(p + 124, 1);
    PutBoth16(p + 128, kSector);
    PutBoth32(p + 132, static_cast<uint32_t>(t.pathTableBytes));
    PutLe32(p + 140, t.lTable);
    PutBe32(p + 148, t.mTable);
    const uint8_t self = 0;
    // The root directory record sits inside the descriptor, with flag 2 marking a folder and a
    // single zero byte as its identifier.
    PutIsoRecord(p + 156, t.sector[0], t.bytes[0], pass.Tree().root.modifiedTime, 2, &self, 1);
    PutIsoLongDate(p + 813, pass.Now());
    PutIsoLongDate(p + 830, pass.Now());
    // Expiration and effective dates are left unspecified, by passing zero seconds.
    PutIsoLongDate(p + 847, 0);
    PutIsoLongDate(p + 864, 0);
    p[881] = 1;
}

void CFsiIsoWriter::WritePathTables(bool forJoliet)
{
    const STreeDirs& t = forJoliet ? joliet : iso;
    for (int table = 0; table < 2; ++table) {
        // Table 0 is the L table and table 1 the M table. Each is written into the pass's scratch
        // for its sectors and then committed.
        uint8_t* base = pass.Begin(table == 0 ? t.lTable : t.mTable, FsiBlocks(t.pathTableBytes));
        size_t offset = 0;
        for (uint32_t dirIndex : t.order) {
            const std::string id = PathTableId(dirIndex, forJoliet);
            // The root's parent is the root itself, number 1; every other parent's number comes
            // from OrderDirs.
            const uint32_t parentNumber =
                dirIndex == 0 ? 1 : t.number[layout.dirs[dirIndex].node->parent->dirIndex];
            {
                uint8_t* p = base + offset;
                p[0] = static_cast<uint8_t>(id.size());
                p[1] = 0;
                if (table == 0) {
                    PutLe32(p + 2, t.sector[dirIndex]);
                    PutLe16(p + 6, static_cast<uint16_t>(parentNumber));
                } else {
                    PutBe32(p + 2, t.sector[dirIndex]);
                    PutBe16(p + 6, static_cast<uint16_t>(parentNumber));
                }
                std::memcpy(p + 8, id.data(), id.size());
            }
            // The offset advances exactly as OrderDirs counted, so the records fill
            // pathTableBytes. The pad byte after an odd-length identifier is not written here.
            offset += 8 + id.size() + (id.size() % 2);
        }
        pass.Commit();
    }
}

// Each record with its Rock Ridge entries and continuation areas, in one pass.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void CFsiIsoWriter::WriteDirectories(bool forJoliet)
{
    const STreeDirs& t = forJoliet ? joliet : iso;
    const bool rockRidge = useRockRidge && !forJoliet;
    for (uint32_t dirIndex : t.order) {
        const uint64_t dirSectors = FsiBlocks(t.bytes[dirIndex]);
        // The continuation areas follow the folder's extent, so one scratch holds both.
        uint8_t* base =
            pass.Begin(t.sector[dirIndex], dirSectors + t.continuationSectors[dirIndex]);
        uint8_t* continuationBase = base + dirSectors * kSector;
        // The absolute sector where the continuation area starts, used in CE entries: the folder's
        // first sector plus the length of its extent.
        const uint32_t continuationSector = t.sector[dirIndex] + static_cast<uint32_t>(dirSectors);
        CContinuationPacker continuation(dirIndex == 0);
        // The root's continuation area opens with the ER entry, which is why its packer starts at
        // FsiRrErBytes.
        if (rockRidge && dirIndex == 0) {
            std::string er;
            FsiRrAppendEr(&er);
            std::copy(er.begin(), er.end(), continuationBase);
        }
        size_t offset = 0;
        auto put = [&](uint32_t extent, uint32_t length, int64_t time, uint8_t flags,
                       const uint8_t* id, size_t idBytes, std::string_view systemUse) {
            const size_t len = IsoRecordLength(idBytes, systemUse.size());
            // Same packing rule as CDirSizer, so the records end within t.bytes as they were
            // sized.
            if (offset % kSector + len > kSector) {
                offset += kSector - offset % kSector;
            }
            PutIsoRecord(base + offset, extent, length, time, flags, id, idBytes, systemUse);
            offset += len;
        };
        // The folder's sector and size go into the layout's per-folder info before the dot records
        // are written from that layout.
        SFsiDirInfo& info = layout.dirs[dirIndex];
        (forJoliet ? info.jolietSector : info.isoSector) = t.sector[dirIndex];
        (forJoliet ? info.jolietBytes : info.isoBytes) = t.bytes[dirIndex];
        // Entries start where the two dot records end.
        offset =
            FsiWriteDotRecords(layout, forJoliet ? kFsiDotsJoliet : kFsiDotsIso, dirIndex, base);
        std::string systemUse;
        // The node's Rock Ridge entries: in the record, or PX and TF there and the name in a
        // continuation area, which every extent's record of a file shares.
        auto makeSystemUse = [&](const SFsiNode* node, size_t idBytes) {
            systemUse.clear();
            if (!rockRidge) {
                return;
            }
            const SRrPlan plan = PlanRockRidge(*node, idBytes);
            std::string attributes;
            FsiRrAppendAttributes(layout, *node, &attributes);
            std::string names;
            FsiRrAppendName(node->name, &names);
            if (plan.continuationBytes == 0) {
                systemUse = attributes + names;
                return;
            }
            // The part that moves out goes to the next free place in the continuation area. A CE
            // entry pointing at it is appended to what stays: sector continuationSector + at /
            // 2048, offset at % 2048.
            const std::string& moved = plan.nameInline ? attributes : names;
            systemUse = plan.nameInline ? names : attributes;
            const uint64_t at = continuation.Add(moved.size());
            std::copy(moved.begin(), moved.end(), continuationBase + at);
            FsiRrAppendCe(continuationSector + static_cast<uint32_t>(at / kSector),
                          static_cast<uint32_t>(at % kSector), static_cast<uint32_t>(moved.size()),
                          &systemUse);
        };
        auto entry = [&](const SFsiNode* node, const std::string& id) {
            const uint8_t* idBytes = reinterpret_cast<const uint8_t*>(id.data());
            makeSystemUse(node, id.size());
            if (node->isDirectory) {
                put(t.sector[node->dirIndex], t.bytes[node->dirIndex], node->modifiedTime, 2,
                    idBytes, id.size(), systemUse);
                return;
            }
            const uint32_t records = ExtentCount(node->size);
            uint64_t remaining = node->size;
            // An empty file records sector 0 and length 0.
            uint32_t sector = node->size == 0 ? 0 : node->dataSector;
            for (uint32_t r = 0; r < records; ++r) {
                const uint64_t part = std::min(remaining, kIsoExtentMax);
                // 0x80 marks every extent but the last as continued. A file of 5,000,000,000 bytes
                // gives two records: 4,294,965,248 bytes at dataSector, and 705,034,752 bytes at
                // dataSector + 2,097,151.
                const uint8_t flags = r + 1 < records ? 0x80 : 0;
                put(sector, static_cast<uint32_t>(part), node->modifiedTime, flags, idBytes,
                    id.size(), systemUse);
                remaining -= part;
                // The division is exact, since every extent but the last is a whole number of
                // sectors.
                sector += static_cast<uint32_t>(part / kSector);
            }
        };
        if (forJoliet) {
            for (const SJolietEntry& e : jolietEntries[dirIndex]) {
                std::string id;
                // Each unit is written as big-endian bytes, the same form PathTableId uses.
                for (char16_t c : e.name) {
                    id.push_back(static_cast<char>(c >> 8));
                    id.push_back(static_cast<char>(c & 0xFF));
                }
                entry(e.node, id);
            }
        } else {
            for (const SIsoEntry& e : isoEntries[dirIndex]) {
                entry(e.node, e.Identifier());
            }
        }
        // Committed with the tree's dot-record kind and the folder index, the same pair the dot
        // records were written with.
        pass.Commit(forJoliet ? kFsiDotsJoliet : kFsiDotsIso, dirIndex);
    }
}
