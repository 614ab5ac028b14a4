#include "platform/fsimage/FsImageResult.h"
#include "platform/fsimage/FsiBytes.h"
#include "platform/fsimage/FsiNames.h"
#include "platform/fsimage/FsiTree.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <new>
#include <set>
#include <unordered_set>

// On-disc structures follow ECMA-119 (ISO 9660: volume descriptors 8.4/8.5, directory records
// 9.1, path tables 9.4, multi-extent files 9.1.6), Joliet (its supplementary
// descriptor with the UCS-2 level 3 escape), and ECMA-167 3rd edition as profiled by OSTA UDF
// 1.02 (volume recognition 2/9, anchor 3/10.2, descriptors 3/10 and 4/14, CRC 7.2.6).

uint16_t FsiCrc16(const uint8_t* data, size_t length)
{
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t crc = static_cast<uint16_t>(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
            t[i] = crc;
        }
        return t;
    }();
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

void PutUdfTag(uint8_t* d, uint16_t identifier, uint32_t location, size_t length)
{
    PutLe16(d, identifier);
    PutLe16(d + 2, 2);
    d[4] = 0;
    d[5] = 0;
    PutLe16(d + 6, 1);
    const size_t crcLength = length - 16;
    PutLe16(d + 8, FsiCrc16(d + 16, crcLength));
    PutLe16(d + 10, static_cast<uint16_t>(crcLength));
    PutLe32(d + 12, location);
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) {
        if (i != 4)
            sum += d[i];
    }
    d[4] = static_cast<uint8_t>(sum);
}

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint64_t kIsoExtentMax = 0xFFFFF800ull;
constexpr uint64_t kUdfExtentMax = 0x3FFFF800ull;
constexpr uint32_t kUdfFileEntryHead = 176;
constexpr uint32_t kUdfMaxShortAds = (kSector - kUdfFileEntryHead) / 8;
constexpr uint32_t kIsoMaxDirectories = 65535;
constexpr size_t kJolietMaxUnits = 103;
constexpr size_t kUdfMaxNameBytes = 255;
constexpr uint32_t kUdfMainVds = 32;
constexpr uint32_t kUdfReserveVds = 48;
constexpr uint32_t kUdfIntegrity = 64;
constexpr uint32_t kUdfAnchor = 256;
constexpr uint16_t kUdfRevision = 0x0102;
const char kImplementation[] = "*Korvex";

uint64_t Blocks(uint64_t bytes)
{
    return (bytes + kSector - 1) / kSector;
}

struct SIsoEntry
{
    SFsiNode* node;
    std::string base;
    std::string ext;
    std::string Identifier() const
    {
        if (node->isDirectory)
            return base;
        return base + "." + ext + ";1";
    }
};

struct SJolietEntry
{
    SFsiNode* node;
    std::u16string name;
};

struct SUdfEntry
{
    SFsiNode* node;
    std::string osta;
};

// Compares two ISO 9660 identifiers part by part, the shorter padded with blanks.
int ComparePadded(std::string_view a, std::string_view b)
{
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
        const unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return 0;
}

bool IsoLess(const SIsoEntry& a, const SIsoEntry& b)
{
    const int byBase = ComparePadded(a.base, b.base);
    if (byBase != 0)
        return byBase < 0;
    return ComparePadded(a.ext, b.ext) < 0;
}

bool JolietLess(const SJolietEntry& a, const SJolietEntry& b)
{
    const size_t n = std::max(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t ca = i < a.name.size() ? a.name[i] : u' ';
        const char16_t cb = i < b.name.size() ? b.name[i] : u' ';
        if (ca != cb)
            return ca < cb;
    }
    return false;
}

size_t IsoRecordLength(size_t identifierBytes)
{
    return 33 + identifierBytes + ((identifierBytes % 2 == 0) ? 1 : 0);
}

uint32_t ExtentCount(uint64_t size)
{
    return size == 0 ? 1 : static_cast<uint32_t>((size + kIsoExtentMax - 1) / kIsoExtentMax);
}

// Size of a directory whose records of `lengths` bytes never cross a sector boundary.
class CDirSizer
{
public:
    void Add(size_t length)
    {
        if (offset % kSector + length > kSector)
            offset += kSector - offset % kSector;
        offset += length;
    }
    uint64_t Bytes() const { return Blocks(offset) * kSector; }

private:
    uint64_t offset = 0;
};

void PutIsoRecord(uint8_t* p, uint32_t extent, uint32_t length, int64_t time, uint8_t flags,
                  const uint8_t* identifier, size_t identifierBytes)
{
    const size_t total = IsoRecordLength(identifierBytes);
    p[0] = static_cast<uint8_t>(total);
    p[1] = 0;
    PutBoth32(p + 2, extent);
    PutBoth32(p + 10, length);
    PutIsoShortDate(p + 18, time);
    p[25] = flags;
    p[26] = 0;
    p[27] = 0;
    PutBoth16(p + 28, 1);
    p[32] = static_cast<uint8_t>(identifierBytes);
    std::memcpy(p + 33, identifier, identifierBytes);
}

void PutPadded(uint8_t* p, size_t field, std::string_view text)
{
    std::memset(p, ' ', field);
    std::memcpy(p, text.data(), std::min(field, text.size()));
}

void PutPaddedUcs2(uint8_t* p, size_t field, std::u16string_view text)
{
    for (size_t i = 0; i + 1 < field; i += 2) {
        const char16_t c = i / 2 < text.size() ? text[i / 2] : u' ';
        PutBe16(p + i, c);
    }
}

void PutCharspec(uint8_t* p)
{
    p[0] = 0;
    std::memcpy(p + 1, "OSTA Compressed Unicode", 23);
}

void PutRegid(uint8_t* p, const char* identifier, const uint8_t* suffix = nullptr,
              size_t suffixBytes = 0)
{
    p[0] = 0;
    std::memcpy(p + 1, identifier, std::min<size_t>(23, std::strlen(identifier)));
    if (suffix)
        std::memcpy(p + 24, suffix, std::min<size_t>(8, suffixBytes));
}

void PutDomainRegid(uint8_t* p)
{
    const uint8_t suffix[3] = {kUdfRevision & 0xFF, kUdfRevision >> 8, 0};
    PutRegid(p, "*OSTA UDF Compliant", suffix, sizeof suffix);
}

void PutUdfRegid(uint8_t* p, const char* identifier)
{
    // UDF revision, then OS class 4 (UNIX) and identifier 0.
    const uint8_t suffix[4] = {kUdfRevision & 0xFF, kUdfRevision >> 8, 4, 0};
    PutRegid(p, identifier, suffix, sizeof suffix);
}

void PutImplementationRegid(uint8_t* p)
{
    const uint8_t suffix[2] = {4, 0};
    PutRegid(p, kImplementation, suffix, sizeof suffix);
}

void PutDString(uint8_t* p, size_t field, std::u32string_view text)
{
    std::memset(p, 0, field);
    if (text.empty())
        return;
    const std::string osta = FsiOstaCompress(text, field - 1);
    std::memcpy(p, osta.data(), osta.size());
    p[field - 1] = static_cast<uint8_t>(osta.size());
}

std::string ToString(uint64_t value)
{
    return std::to_string(value);
}

// "_N", which numbers names that clash after mapping.
std::string NumberSuffix(uint64_t n)
{
    std::string out(1, '_');
    out.append(std::to_string(n));
    return out;
}

class CLayoutBuilder
{
public:
    CLayoutBuilder(const std::shared_ptr<SFsiTree>& sourceTree, int32_t fileSystems,
                   const std::string& label, int64_t creationTime,
                   std::vector<std::string>* renamed)
        : notes(renamed), tree(sourceTree), useIso((fileSystems & 3) != 0),
          useJoliet((fileSystems & 2) != 0), useUdf((fileSystems & 4) != 0),
          volumeName(FsiDecodeName(label)), now(creationTime)
    {
        if (volumeName.empty())
            volumeName = U"DISC";
    }

    int32_t Build(std::shared_ptr<SFsiLayout>* result, std::string* errorText);

private:
    int32_t Number(std::string* errorText);
    void NameIso();
    void NameJoliet();
    void NameUdf();
    void OrderIsoDirs(bool joliet);
    int32_t Place(std::string* errorText);
    void WriteIsoDescriptor(uint8_t* p, bool joliet);
    void WritePathTables(bool joliet);
    void WriteIsoDirectories(bool joliet);
    void WriteUdfVolume(uint8_t* fixedArea);
    void WriteFileSet(uint8_t* p);
    // Hands out a zeroed scratch for `count` sectors from `first`; Commit() keeps only their
    // bytes up to the last non-zero one, so empty space in folders costs no memory.
    uint8_t* Begin(uint32_t first, uint64_t count);
    // A folder's first sector starts with the records of the folder and its parent: they are
    // made again when read (`dots`), so only what follows them is kept.
    void Commit(uint8_t dots = kFsiDotsNone, uint32_t dirIndex = 0);
    uint32_t RefIndex(uint32_t sector) const
    {
        return sector < metaSectors ? sector : metaSectors + (sector - udfDirStart);
    }
    void WriteUdfDirectories();

    std::vector<std::string>* notes;
    std::shared_ptr<SFsiTree> tree;
    bool useIso;
    bool useJoliet;
    bool useUdf;
    std::u32string volumeName;
    int64_t now;
    std::shared_ptr<SFsiLayout> layout = std::make_shared<SFsiLayout>();

    std::vector<std::vector<SIsoEntry>> isoEntries;
    std::vector<std::vector<SJolietEntry>> jolietEntries;
    std::vector<std::vector<SUdfEntry>> udfEntries;

    // ISO 9660 and Joliet folders in path-table order, with their numbers and extents.
    struct STreeDirs
    {
        std::vector<uint32_t> order;  // dir indices
        std::vector<uint32_t> number; // by dir index, 1-based
        std::vector<uint32_t> sector; // by dir index
        std::vector<uint32_t> bytes;  // by dir index
        uint64_t pathTableBytes = 0;
        uint32_t lTable = 0;
        uint32_t mTable = 0;
    };
    STreeDirs iso;
    STreeDirs joliet;

    std::vector<uint8_t> scratch;
    uint32_t scratchFirst = 0;
    uint32_t metaSectors = 0;
    uint32_t udfDirStart = 0;
    uint32_t dataStart = 0;
    uint32_t dataEnd = 0;
    uint32_t totalSectors = 0;
};

int32_t CLayoutBuilder::Number(std::string* errorText)
{
    std::vector<SFsiNode*> stack{&tree->root};
    while (!stack.empty()) {
        SFsiNode* node = stack.back();
        stack.pop_back();
        node->ordinal = static_cast<uint32_t>(layout->nodes.size());
        layout->nodes.push_back(node);
        if (!node->isDirectory) {
            if (useUdf && node->size > kUdfExtentMax * kUdfMaxShortAds) {
                *errorText = node->SourcePath();
                return kFsImageFileTooLarge;
            }
            continue;
        }
        node->dirIndex = static_cast<uint32_t>(layout->dirs.size());
        SFsiDirInfo info;
        info.node = node;
        std::sort(node->children.begin(), node->children.end(),
                  [](const std::unique_ptr<SFsiNode>& a, const std::unique_ptr<SFsiNode>& b) {
                      return a->name < b->name;
                  });
        node->children.shrink_to_fit();
        for (const auto& child : node->children) {
            if (child->isDirectory)
                ++info.subDirectories;
        }
        layout->dirs.push_back(info);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back(it->get());
    }
    if (useIso && layout->dirs.size() > kIsoMaxDirectories) {
        *errorText = ToString(layout->dirs.size()) + " folders";
        return kFsImageTooManyDirectories;
    }
    return kFsImageOk;
}

void CLayoutBuilder::NameIso()
{
    isoEntries.resize(layout->dirs.size());
    for (SFsiDirInfo& dir : layout->dirs) {
        std::vector<SIsoEntry>& entries = isoEntries[dir.node->dirIndex];
        entries.reserve(dir.node->children.size());
        std::unordered_set<std::string> taken;
        for (const auto& child : dir.node->children) {
            const std::u32string name = FsiDecodeName(child->name);
            SIsoEntry entry{child.get(), {}, {}};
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
            if (entry.base.empty() && entry.ext.empty())
                entry.base.assign(1, '_');
            auto key = [&entry] {
                return entry.ext.empty() ? entry.base : entry.base + "." + entry.ext;
            };
            if (!taken.insert(key()).second) {
                const std::string stem = entry.base;
                for (uint64_t n = 1;; ++n) {
                    const std::string suffix = NumberSuffix(n);
                    entry.base =
                        stem.substr(0, std::min(stem.size(), baseLimit - suffix.size())) + suffix;
                    if (taken.insert(key()).second)
                        break;
                }
            }
            entries.push_back(std::move(entry));
        }
        std::sort(entries.begin(), entries.end(), IsoLess);
    }
}

// Joliet names stay as close to the original as the format allows: cut to 103 units (the
// extension kept), a few forbidden characters replaced, and clashes numbered.
void CLayoutBuilder::NameJoliet()
{
    jolietEntries.resize(layout->dirs.size());
    for (SFsiDirInfo& dir : layout->dirs) {
        std::vector<SJolietEntry>& entries = jolietEntries[dir.node->dirIndex];
        entries.reserve(dir.node->children.size());
        std::set<std::u16string> taken;
        for (const auto& child : dir.node->children) {
            const std::u16string full = FsiJolietChars(FsiDecodeName(child->name));
            std::u16string stem = full;
            std::u16string ext;
            const size_t dot = full.rfind(u'.');
            if (!child->isDirectory && dot != std::u16string::npos && dot > 0 &&
                full.size() - dot <= 16) {
                stem = full.substr(0, dot);
                ext = full.substr(dot);
            }
            std::u16string name = full.size() <= kJolietMaxUnits
                                      ? full
                                      : FsiCutUtf16(stem, kJolietMaxUnits - ext.size()) + ext;
            if (name.empty())
                name.assign(1, u'_');
            if (!taken.insert(name).second) {
                for (uint64_t n = 1;; ++n) {
                    const std::string number = NumberSuffix(n);
                    const std::u16string suffix(number.begin(), number.end());
                    name = FsiCutUtf16(stem, kJolietMaxUnits - ext.size() - suffix.size()) +
                           suffix + ext;
                    if (taken.insert(name).second)
                        break;
                }
            }
            entries.push_back({child.get(), std::move(name)});
        }
        std::sort(entries.begin(), entries.end(), JolietLess);
    }
}

// UDF keeps every name whole up to 255 bytes of OSTA compressed Unicode (254 Latin-1 or 127
// UTF-16 characters); longer names are cut, the extension kept, and clashes numbered.
void CLayoutBuilder::NameUdf()
{
    udfEntries.resize(layout->dirs.size());
    for (SFsiDirInfo& dir : layout->dirs) {
        std::vector<SUdfEntry>& entries = udfEntries[dir.node->dirIndex];
        entries.reserve(dir.node->children.size());
        std::set<std::string> taken;
        for (const auto& child : dir.node->children) {
            const std::u32string name = FsiDecodeName(child->name);
            std::string osta = FsiOstaCompress(name, 4096);
            const bool cut = osta.size() > kUdfMaxNameBytes;
            std::u32string stem = name;
            std::u32string ext;
            const size_t dot = name.rfind(U'.');
            if (dot != std::u32string::npos && dot > 0 && name.size() - dot <= 16) {
                stem = name.substr(0, dot);
                ext = name.substr(dot);
            }
            const size_t unitBytes = static_cast<uint8_t>(osta[0]) == 8 ? 1 : 2;
            auto fit = [&](const std::u32string& tail) {
                // Drop characters from the stem until stem + tail fits.
                std::u32string s = stem;
                for (;;) {
                    std::string candidate = FsiOstaCompress(s + tail, 4096);
                    if (candidate.size() <= kUdfMaxNameBytes)
                        return candidate;
                    const size_t over =
                        (candidate.size() - kUdfMaxNameBytes + unitBytes - 1) / unitBytes;
                    s.resize(s.size() > over ? s.size() - over : 0);
                }
            };
            if (cut) {
                osta = fit(ext);
                notes->push_back(child->SourcePath() +
                                 ": the name is longer than UDF allows (255 bytes) and is cut");
            }
            if (!taken.insert(osta).second) {
                if (!cut)
                    notes->push_back(child->SourcePath() +
                                     ": the name clashes in UDF and gets a number");
                for (uint64_t n = 1;; ++n) {
                    const std::string number = NumberSuffix(n);
                    osta = fit(std::u32string(number.begin(), number.end()) + ext);
                    if (taken.insert(osta).second)
                        break;
                }
            }
            entries.push_back({child.get(), std::move(osta)});
        }
    }
}

void CLayoutBuilder::OrderIsoDirs(bool forJoliet)
{
    STreeDirs& t = forJoliet ? joliet : iso;
    const size_t count = layout->dirs.size();
    t.number.assign(count, 0);
    t.sector.assign(count, 0);
    t.bytes.assign(count, 0);
    t.order.reserve(count);
    t.order.push_back(0);
    t.number[0] = 1;
    for (size_t i = 0; i < t.order.size(); ++i) {
        const uint32_t dirIndex = t.order[i];
        CDirSizer sizer;
        sizer.Add(34);
        sizer.Add(34);
        auto visit = [&](SFsiNode* node, size_t identifierBytes) {
            const uint32_t records = node->isDirectory ? 1 : ExtentCount(node->size);
            for (uint32_t r = 0; r < records; ++r)
                sizer.Add(IsoRecordLength(identifierBytes));
            if (node->isDirectory) {
                t.order.push_back(node->dirIndex);
                t.number[node->dirIndex] = static_cast<uint32_t>(t.order.size());
            }
        };
        if (forJoliet) {
            for (const SJolietEntry& e : jolietEntries[dirIndex])
                visit(e.node, e.name.size() * 2);
        } else {
            for (const SIsoEntry& e : isoEntries[dirIndex])
                visit(e.node, e.Identifier().size());
        }
        t.bytes[dirIndex] = static_cast<uint32_t>(sizer.Bytes());
    }
    // Path table size: 8 bytes per record plus the identifier, padded to even.
    uint64_t bytes = 0;
    for (uint32_t dirIndex : t.order) {
        size_t idBytes = 1;
        if (dirIndex != 0) {
            const SFsiNode* node = layout->dirs[dirIndex].node;
            const uint32_t parentIndex = node->parent->dirIndex;
            if (forJoliet) {
                for (const SJolietEntry& e : jolietEntries[parentIndex]) {
                    if (e.node == node)
                        idBytes = e.name.size() * 2;
                }
            } else {
                for (const SIsoEntry& e : isoEntries[parentIndex]) {
                    if (e.node == node)
                        idBytes = e.base.size();
                }
            }
        }
        bytes += 8 + idBytes + (idBytes % 2);
    }
    t.pathTableBytes = bytes;
}

int32_t CLayoutBuilder::Place(std::string* errorText)
{
    uint64_t next = 16;
    if (useIso)
        next += useJoliet ? 3 : 2;
    if (useUdf)
        next += 3;
    if (useUdf)
        next = kUdfAnchor + 1;
    auto placeTables = [&next](STreeDirs& t) {
        t.lTable = static_cast<uint32_t>(next);
        next += Blocks(t.pathTableBytes);
        t.mTable = static_cast<uint32_t>(next);
        next += Blocks(t.pathTableBytes);
    };
    auto placeDirs = [&next](STreeDirs& t) {
        for (uint32_t dirIndex : t.order) {
            t.sector[dirIndex] = static_cast<uint32_t>(next);
            next += Blocks(t.bytes[dirIndex]);
        }
    };
    if (useIso) {
        placeTables(iso);
        if (useJoliet)
            placeTables(joliet);
        placeDirs(iso);
        if (useJoliet)
            placeDirs(joliet);
    }
    if (useUdf) {
        layout->partitionStart = static_cast<uint32_t>(next);
        layout->fileEntryLbn = 2;
        next += 2;
        metaSectors = static_cast<uint32_t>(next);
        next += layout->nodes.size();
        udfDirStart = static_cast<uint32_t>(next);
        for (SFsiDirInfo& dir : layout->dirs) {
            uint64_t bytes = 40;
            for (const SUdfEntry& e : udfEntries[dir.node->dirIndex])
                bytes += (38 + e.osta.size() + 3) / 4 * 4;
            if (bytes > kUdfExtentMax) {
                *errorText = dir.node->SourcePath();
                return kFsImageTooLarge;
            }
            dir.udfBytes = static_cast<uint32_t>(bytes);
            dir.udfLbn = static_cast<uint32_t>(next - layout->partitionStart);
            next += Blocks(bytes);
        }
    } else {
        metaSectors = static_cast<uint32_t>(next);
        udfDirStart = static_cast<uint32_t>(next);
    }
    dataStart = static_cast<uint32_t>(next);
    for (SFsiNode* node : layout->nodes) {
        if (next > 0xFFFFFFFFull) {
            *errorText = node->SourcePath();
            return kFsImageTooLarge;
        }
        node->dataSector = static_cast<uint32_t>(next);
        if (!node->isDirectory)
            next += Blocks(node->size);
    }
    dataEnd = static_cast<uint32_t>(std::min<uint64_t>(next, 0xFFFFFFFFull));
    if (useUdf)
        next += 1; // the closing anchor
    if (next > 0xFFFFFFFFull) {
        *errorText = ToString(next) + " sectors";
        return kFsImageTooLarge;
    }
    totalSectors = static_cast<uint32_t>(next);
    return kFsImageOk;
}

void CLayoutBuilder::WriteIsoDescriptor(uint8_t* p, bool forJoliet)
{
    const STreeDirs& t = forJoliet ? joliet : iso;
    p[0] = forJoliet ? 2 : 1;
    std::memcpy(p + 1, "CD001", 5);
    p[6] = 1;
    if (forJoliet) {
        PutPaddedUcs2(p + 8, 32, u"LINUX");
        PutPaddedUcs2(p + 40, 32, FsiCutUtf16(FsiJolietChars(volumeName), 16));
        p[88] = 0x25;
        p[89] = 0x2F;
        p[90] = 0x45;
        PutPaddedUcs2(p + 190, 128, FsiCutUtf16(FsiJolietChars(volumeName), 64));
        PutPaddedUcs2(p + 318, 128, u"");
        PutPaddedUcs2(p + 446, 128, u"");
        PutPaddedUcs2(p + 574, 128, u"KORVEX");
        PutPaddedUcs2(p + 702, 37, u"");
        PutPaddedUcs2(p + 739, 37, u"");
        PutPaddedUcs2(p + 776, 37, u"");
    } else {
        PutPadded(p + 8, 32, "LINUX");
        PutPadded(p + 40, 32, FsiIsoChars(volumeName, 32));
        PutPadded(p + 190, 128, FsiIsoChars(volumeName, 128));
        PutPadded(p + 318, 128, "");
        PutPadded(p + 446, 128, "");
        PutPadded(p + 574, 128, "KORVEX");
        PutPadded(p + 702, 37, "");
        PutPadded(p + 739, 37, "");
        PutPadded(p + 776, 37, "");
    }
    PutBoth32(p + 80, totalSectors);
    PutBoth16(p + 120, 1);
    PutBoth16(p + 124, 1);
    PutBoth16(p + 128, kSector);
    PutBoth32(p + 132, static_cast<uint32_t>(t.pathTableBytes));
    PutLe32(p + 140, t.lTable);
    PutBe32(p + 148, t.mTable);
    const uint8_t self = 0;
    PutIsoRecord(p + 156, t.sector[0], t.bytes[0], tree->root.modifiedTime, 2, &self, 1);
    PutIsoLongDate(p + 813, now);
    PutIsoLongDate(p + 830, now);
    PutIsoLongDate(p + 847, 0);
    PutIsoLongDate(p + 864, 0);
    p[881] = 1;
}

void CLayoutBuilder::WritePathTables(bool forJoliet)
{
    const STreeDirs& t = forJoliet ? joliet : iso;
    for (int table = 0; table < 2; ++table) {
        uint8_t* base = Begin(table == 0 ? t.lTable : t.mTable, Blocks(t.pathTableBytes));
        size_t offset = 0;
        for (uint32_t dirIndex : t.order) {
            std::string id(1, '\0');
            uint32_t parentNumber = 1;
            if (dirIndex != 0) {
                const SFsiNode* node = layout->dirs[dirIndex].node;
                const uint32_t parentIndex = node->parent->dirIndex;
                parentNumber = t.number[parentIndex];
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
                        if (e.node == node)
                            id = e.base;
                    }
                }
            }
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
            offset += 8 + id.size() + (id.size() % 2);
        }
        Commit();
    }
}

void CLayoutBuilder::WriteIsoDirectories(bool forJoliet)
{
    const STreeDirs& t = forJoliet ? joliet : iso;
    for (uint32_t dirIndex : t.order) {
        uint8_t* base = Begin(t.sector[dirIndex], Blocks(t.bytes[dirIndex]));
        size_t offset = 0;
        auto put = [&](uint32_t extent, uint32_t length, int64_t time, uint8_t flags,
                       const uint8_t* id, size_t idBytes) {
            const size_t len = IsoRecordLength(idBytes);
            if (offset % kSector + len > kSector)
                offset += kSector - offset % kSector;
            PutIsoRecord(base + offset, extent, length, time, flags, id, idBytes);
            offset += len;
        };
        SFsiDirInfo& info = layout->dirs[dirIndex];
        (forJoliet ? info.jolietSector : info.isoSector) = t.sector[dirIndex];
        (forJoliet ? info.jolietBytes : info.isoBytes) = t.bytes[dirIndex];
        offset = layout->WriteDotRecords(forJoliet ? kFsiDotsJoliet : kFsiDotsIso, dirIndex, base);
        auto entry = [&](const SFsiNode* node, const std::string& id) {
            const uint8_t* idBytes = reinterpret_cast<const uint8_t*>(id.data());
            if (node->isDirectory) {
                put(t.sector[node->dirIndex], t.bytes[node->dirIndex], node->modifiedTime, 2,
                    idBytes, id.size());
                return;
            }
            const uint32_t records = ExtentCount(node->size);
            uint64_t remaining = node->size;
            uint32_t sector = node->size == 0 ? 0 : node->dataSector;
            for (uint32_t r = 0; r < records; ++r) {
                const uint64_t part = std::min(remaining, kIsoExtentMax);
                const uint8_t flags = r + 1 < records ? 0x80 : 0;
                put(sector, static_cast<uint32_t>(part), node->modifiedTime, flags, idBytes,
                    id.size());
                remaining -= part;
                sector += static_cast<uint32_t>(part / kSector);
            }
        };
        if (forJoliet) {
            for (const SJolietEntry& e : jolietEntries[dirIndex]) {
                std::string id;
                for (char16_t c : e.name) {
                    id.push_back(static_cast<char>(c >> 8));
                    id.push_back(static_cast<char>(c & 0xFF));
                }
                entry(e.node, id);
            }
        } else {
            for (const SIsoEntry& e : isoEntries[dirIndex])
                entry(e.node, e.Identifier());
        }
        Commit(forJoliet ? kFsiDotsJoliet : kFsiDotsIso, dirIndex);
    }
}

void CLayoutBuilder::WriteUdfVolume(uint8_t* meta)
{
    // `meta` is the scratch of the fixed area from sector 0 to the first anchor.
    const uint32_t partitionLength = dataEnd - layout->partitionStart;
    // Volume recognition sequence right after the ISO 9660 descriptors.
    uint32_t vrs = 16 + (useIso ? (useJoliet ? 3 : 2) : 0);
    const char* const kVrs[3] = {"BEA01", "NSR02", "TEA01"};
    for (const char* id : kVrs) {
        uint8_t* p = meta + static_cast<uint64_t>(vrs++) * kSector;
        p[0] = 0;
        std::memcpy(p + 1, id, 5);
        p[6] = 1;
    }
    char volumeSet[17];
    std::snprintf(volumeSet, sizeof volumeSet, "%016llX", static_cast<unsigned long long>(now));
    const std::u32string volumeSetId(volumeSet, volumeSet + 16);

    for (uint32_t copy = 0; copy < 2; ++copy) {
        const uint32_t first = copy == 0 ? kUdfMainVds : kUdfReserveVds;
        // Primary volume descriptor.
        uint8_t* p = meta + static_cast<uint64_t>(first) * kSector;
        PutLe32(p + 16, 1);
        PutLe32(p + 20, 0);
        PutDString(p + 24, 32, volumeName);
        PutLe16(p + 56, 1);
        PutLe16(p + 58, 1);
        PutLe16(p + 60, 2);
        PutLe16(p + 62, 2);
        PutLe32(p + 64, 1);
        PutLe32(p + 68, 1);
        PutDString(p + 72, 128, volumeSetId + U" " + volumeName);
        PutCharspec(p + 200);
        PutCharspec(p + 264);
        PutImplementationRegid(p + 344);
        PutUdfTime(p + 376, now);
        PutImplementationRegid(p + 388);
        PutUdfTag(p, 1, first, 512);
        // Implementation use volume descriptor.
        p += kSector;
        PutLe32(p + 16, 2);
        PutUdfRegid(p + 20, "*UDF LV Info");
        PutCharspec(p + 52);
        PutDString(p + 116, 128, volumeName);
        PutImplementationRegid(p + 352);
        PutUdfTag(p, 4, first + 1, 512);
        // Partition descriptor: one read-only partition holding the files' data.
        p += kSector;
        PutLe32(p + 16, 3);
        PutLe16(p + 20, 1);
        PutLe16(p + 22, 0);
        PutRegid(p + 24, "+NSR02");
        PutLe32(p + 184, 1);
        PutLe32(p + 188, layout->partitionStart);
        PutLe32(p + 192, partitionLength);
        PutImplementationRegid(p + 196);
        PutUdfTag(p, 5, first + 2, 512);
        // Logical volume descriptor.
        p += kSector;
        PutLe32(p + 16, 4);
        PutCharspec(p + 20);
        PutDString(p + 84, 128, volumeName);
        PutLe32(p + 212, kSector);
        PutDomainRegid(p + 216);
        PutLe32(p + 248, kSector); // file set descriptor at partition block 0
        PutLe32(p + 252, 0);
        PutLe16(p + 256, 0);
        PutLe32(p + 264, 6);
        PutLe32(p + 268, 1);
        PutImplementationRegid(p + 272);
        PutLe32(p + 432, 2 * kSector);
        PutLe32(p + 436, kUdfIntegrity);
        p[440] = 1;
        p[441] = 6;
        PutLe16(p + 442, 1);
        PutLe16(p + 444, 0);
        PutUdfTag(p, 6, first + 3, 446);
        // Unallocated space descriptor: nothing is free on a finished image.
        p += kSector;
        PutLe32(p + 16, 5);
        PutLe32(p + 20, 0);
        PutUdfTag(p, 7, first + 4, 24);
        // Terminating descriptor.
        p += kSector;
        PutUdfTag(p, 8, first + 5, 512);
    }

    // Logical volume integrity descriptor, closed.
    uint8_t* p = meta + static_cast<uint64_t>(kUdfIntegrity) * kSector;
    PutUdfTime(p + 16, now);
    PutLe32(p + 28, 1);
    PutLe64(p + 40, 16 + layout->nodes.size());
    PutLe32(p + 72, 1);
    PutLe32(p + 76, 46);
    PutLe32(p + 80, 0);
    PutLe32(p + 84, partitionLength);
    PutImplementationRegid(p + 88);
    PutLe32(p + 120, static_cast<uint32_t>(tree->fileCount));
    PutLe32(p + 124, static_cast<uint32_t>(layout->dirs.size()));
    PutLe16(p + 128, kUdfRevision);
    PutLe16(p + 130, kUdfRevision);
    PutLe16(p + 132, kUdfRevision);
    PutUdfTag(p, 9, kUdfIntegrity, 134);
    PutUdfTag(p + kSector, 8, kUdfIntegrity + 1, 512);

    // Anchor at 256; the closing one is written with the tail.
    p = meta + static_cast<uint64_t>(kUdfAnchor) * kSector;
    PutLe32(p + 16, 16 * kSector);
    PutLe32(p + 20, kUdfMainVds);
    PutLe32(p + 24, 16 * kSector);
    PutLe32(p + 28, kUdfReserveVds);
    PutUdfTag(p, 2, kUdfAnchor, 512);
}

// File set descriptor and its terminator at the start of the partition.
void CLayoutBuilder::WriteFileSet(uint8_t* p)
{
    PutUdfTime(p + 16, now);
    PutLe16(p + 28, 3);
    PutLe16(p + 30, 3);
    PutLe32(p + 32, 1);
    PutLe32(p + 36, 1);
    PutLe32(p + 40, 0);
    PutLe32(p + 44, 0);
    PutCharspec(p + 48);
    PutDString(p + 112, 128, volumeName);
    PutCharspec(p + 240);
    PutDString(p + 304, 32, volumeName);
    PutLe32(p + 400, kSector);
    PutLe32(p + 404, layout->fileEntryLbn);
    PutLe16(p + 408, 0);
    PutDomainRegid(p + 416);
    PutUdfTag(p, 256, 0, 512);
    PutUdfTag(p + kSector, 8, 1, 512);
}

size_t PutFid(uint8_t* p, uint32_t lbn, uint8_t characteristics, const std::string& osta,
              uint32_t icbLbn)
{
    const size_t length = (38 + osta.size() + 3) / 4 * 4;
    std::memset(p, 0, length);
    PutLe16(p + 16, 1);
    p[18] = characteristics;
    p[19] = static_cast<uint8_t>(osta.size());
    PutLe32(p + 20, kSector);
    PutLe32(p + 24, icbLbn);
    PutLe16(p + 28, 0);
    PutLe16(p + 36, 0);
    std::memcpy(p + 38, osta.data(), osta.size());
    PutUdfTag(p, 257, lbn, length);
    return length;
}

} // namespace

size_t SFsiLayout::WriteDotRecords(uint8_t dots, uint32_t dirIndex, uint8_t* out) const
{
    const SFsiDirInfo& dir = dirs[dirIndex];
    const SFsiNode* parentNode = dir.node->parent ? dir.node->parent : dir.node;
    if (dots == kFsiDotsUdf) {
        return PutFid(out, dir.udfLbn, 0x0A, std::string(), fileEntryLbn + parentNode->ordinal);
    }
    const SFsiDirInfo& parent = dirs[parentNode->dirIndex];
    const bool joliet = dots == kFsiDotsJoliet;
    const uint8_t dot = 0;
    const uint8_t dotdot = 1;
    PutIsoRecord(out, joliet ? dir.jolietSector : dir.isoSector,
                 joliet ? dir.jolietBytes : dir.isoBytes, dir.node->modifiedTime, 2, &dot, 1);
    PutIsoRecord(out + 34, joliet ? parent.jolietSector : parent.isoSector,
                 joliet ? parent.jolietBytes : parent.isoBytes, parentNode->modifiedTime, 2,
                 &dotdot, 1);
    return 68;
}

namespace {

void CLayoutBuilder::WriteUdfDirectories()
{
    for (const SFsiDirInfo& dir : layout->dirs) {
        uint8_t* base = Begin(layout->partitionStart + dir.udfLbn, Blocks(dir.udfBytes));
        uint64_t offset = 0;
        auto lbnAt = [&] { return static_cast<uint32_t>(dir.udfLbn + offset / kSector); };
        offset = layout->WriteDotRecords(kFsiDotsUdf, dir.node->dirIndex, base);
        for (const SUdfEntry& e : udfEntries[dir.node->dirIndex]) {
            offset += PutFid(base + offset, lbnAt(), e.node->isDirectory ? 0x02 : 0x00, e.osta,
                             layout->fileEntryLbn + e.node->ordinal);
        }
        Commit(kFsiDotsUdf, dir.node->dirIndex);
    }
}

uint8_t* CLayoutBuilder::Begin(uint32_t first, uint64_t count)
{
    scratchFirst = first;
    scratch.assign(static_cast<size_t>(count) * kSector, 0);
    return scratch.data();
}

void CLayoutBuilder::Commit(uint8_t dots, uint32_t dirIndex)
{
    const size_t sectors = scratch.size() / kSector;
    for (size_t i = 0; i < sectors; ++i) {
        const uint8_t* sector = scratch.data() + i * kSector;
        size_t used = kSector;
        while (used > 0 && sector[used - 1] == 0)
            --used;
        size_t skip = 0;
        SFsiSectorRef& ref = layout->sectorRefs[RefIndex(scratchFirst + static_cast<uint32_t>(i))];
        if (i == 0 && dots != kFsiDotsNone) {
            uint8_t again[kSector] = {};
            skip = layout->WriteDotRecords(dots, dirIndex, again);
            ref.dots = dots;
            ref.dirIndex = dirIndex;
            used = std::max(used, skip);
        }
        ref.offset = layout->compact.size();
        ref.length = used - skip;
        layout->compact.insert(layout->compact.end(), sector + skip, sector + used);
    }
}

int32_t CLayoutBuilder::Build(std::shared_ptr<SFsiLayout>* result, std::string* errorText)
{
    layout->tree = tree;
    layout->creationTime = now;
    if (tree->root.modifiedTime == 0)
        tree->root.modifiedTime = now;
    int32_t code = Number(errorText);
    if (code != kFsImageOk)
        return code;
    if (useIso) {
        NameIso();
        OrderIsoDirs(false);
        if (useJoliet) {
            NameJoliet();
            OrderIsoDirs(true);
        }
    }
    if (useUdf)
        NameUdf();
    code = Place(errorText);
    if (code != kFsImageOk)
        return code;

    layout->sectorRefs.resize(static_cast<size_t>(metaSectors) + (dataStart - udfDirStart));
    // The fixed area: volume descriptors, the UDF volume and the first anchor.
    const uint32_t fixedEnd = useUdf ? kUdfAnchor + 1 : 16 + (useIso ? (useJoliet ? 3 : 2) : 0);
    uint8_t* fixed = Begin(0, fixedEnd);
    if (useIso) {
        uint32_t sector = 16;
        WriteIsoDescriptor(fixed + sector++ * kSector, false);
        if (useJoliet)
            WriteIsoDescriptor(fixed + sector++ * kSector, true);
        uint8_t* terminator = fixed + sector * kSector;
        terminator[0] = 255;
        std::memcpy(terminator + 1, "CD001", 5);
        terminator[6] = 1;
    }
    if (useUdf)
        WriteUdfVolume(fixed);
    Commit();
    if (useIso) {
        WritePathTables(false);
        WriteIsoDirectories(false);
        std::vector<std::vector<SIsoEntry>>().swap(isoEntries);
        if (useJoliet) {
            WritePathTables(true);
            WriteIsoDirectories(true);
            std::vector<std::vector<SJolietEntry>>().swap(jolietEntries);
        }
    }
    if (useUdf) {
        WriteFileSet(Begin(layout->partitionStart, 2));
        Commit();
        WriteUdfDirectories();
        std::vector<std::vector<SUdfEntry>>().swap(udfEntries);
    }
    std::vector<uint8_t>().swap(scratch);
    layout->compact.shrink_to_fit();

    uint64_t position = 0;
    layout->pieces.push_back({position, EFsiPiece::kSectors, 0});
    position += static_cast<uint64_t>(metaSectors) * kSector;
    if (useUdf) {
        layout->pieces.push_back({position, EFsiPiece::kFileEntries, 0});
        position += static_cast<uint64_t>(layout->nodes.size()) * kSector;
        layout->pieces.push_back({position, EFsiPiece::kSectors, metaSectors});
        position += static_cast<uint64_t>(dataStart - udfDirStart) * kSector;
    }
    if (dataEnd > dataStart) {
        layout->pieces.push_back({position, EFsiPiece::kFileData, 0});
        position += static_cast<uint64_t>(dataEnd - dataStart) * kSector;
    }
    if (useUdf) {
        std::vector<uint8_t> tail(kSector, 0);
        PutLe32(tail.data() + 16, 16 * kSector);
        PutLe32(tail.data() + 20, kUdfMainVds);
        PutLe32(tail.data() + 24, 16 * kSector);
        PutLe32(tail.data() + 28, kUdfReserveVds);
        PutUdfTag(tail.data(), 2, totalSectors - 1, 512);
        layout->buffers.push_back(std::move(tail));
        layout->pieces.push_back({position, EFsiPiece::kBuffer, 0});
        position += kSector;
    }
    layout->size = position;
    *result = std::move(layout);
    return kFsImageOk;
}

} // namespace

void SFsiLayout::WriteFileEntry(uint32_t ordinal, uint8_t* p) const
{
    std::memset(p, 0, kSector);
    const SFsiNode* node = nodes[ordinal];
    PutLe16(p + 20, 4);
    PutLe16(p + 24, 1);
    p[27] = node->isDirectory ? 4 : 5;
    PutLe16(p + 34, 0); // short allocation descriptors
    PutLe32(p + 36, 0xFFFFFFFFu);
    PutLe32(p + 40, 0xFFFFFFFFu);
    uint64_t length = node->size;
    uint32_t firstLbn = 0;
    if (node->isDirectory) {
        const SFsiDirInfo& dir = dirs[node->dirIndex];
        PutLe32(p + 44, 0x14A5); // read and execute for everyone
        PutLe16(p + 48, static_cast<uint16_t>(std::min<uint32_t>(dir.subDirectories + 1, 0xFFFF)));
        length = dir.udfBytes;
        firstLbn = dir.udfLbn;
    } else {
        PutLe32(p + 44, 0x1084); // read for everyone
        PutLe16(p + 48, 1);
        firstLbn = node->dataSector - partitionStart;
    }
    PutLe64(p + 56, length);
    PutLe64(p + 64, Blocks(length));
    const int64_t time = node->modifiedTime;
    PutUdfTime(p + 72, time);
    PutUdfTime(p + 84, time);
    PutUdfTime(p + 96, time);
    PutLe32(p + 108, 1);
    PutImplementationRegid(p + 128);
    PutLe64(p + 160, ordinal == 0 ? 0 : 15 + static_cast<uint64_t>(ordinal));
    PutLe32(p + 168, 0);
    uint32_t adBytes = 0;
    uint64_t remaining = length;
    uint32_t lbn = firstLbn;
    while (remaining > 0) {
        const uint64_t part = std::min(remaining, kUdfExtentMax);
        PutLe32(p + kUdfFileEntryHead + adBytes, static_cast<uint32_t>(part));
        PutLe32(p + kUdfFileEntryHead + adBytes + 4, lbn);
        adBytes += 8;
        lbn += static_cast<uint32_t>(part / kSector);
        remaining -= part;
    }
    PutLe32(p + 172, adBytes);
    PutUdfTag(p, 261, fileEntryLbn + ordinal, kUdfFileEntryHead + adBytes);
}

int32_t FsiBuildLayout(const std::shared_ptr<SFsiTree>& tree, int32_t fileSystems,
                       const std::string& volumeName, int64_t creationTime,
                       std::shared_ptr<SFsiLayout>* layout, std::string* errorText,
                       std::vector<std::string>* renamed)
{
    try {
        CLayoutBuilder builder(tree, fileSystems, volumeName, creationTime, renamed);
        return builder.Build(layout, errorText);
    } catch (const std::bad_alloc&) {
        return kFsImageOutOfMemory;
    }
}
