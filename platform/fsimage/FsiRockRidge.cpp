/*
 * Builds Rock Ridge system use entries, each added to a std::string behind a 4-byte header of
 * signature, length and version 1. FsiRrDotSystemUse puts together a folder's "." and ".." areas
 * from the attribute, SP and CE builders. FsiRrErBytes and FsiRrNameBytes return exactly what
 * FsiRrAppendEr and FsiRrAppendName write, so callers can size records before writing them.
 */
#include "platform/fsimage/FsiRockRidge.h"

#include "platform/fsimage/FsiBytes.h"
#include "platform/fsimage/FsiNames.h"

#include <algorithm>

namespace {

constexpr char kErId[] = "RRIP_1991A";
constexpr char kErDescriptor[] =
    "THE ROCK RIDGE INTERCHANGE PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS";
constexpr char kErSource[] = "PLEASE CONTACT DISC PUBLISHER FOR SPECIFICATION SOURCE.  SEE "
                             "PUBLISHER IDENTIFIER IN PRIMARY VOLUME DESCRIPTOR FOR CONTACT "
                             "INFORMATION.";
constexpr size_t kNmMaxPart = 250; // an entry's length is one byte: 5 + 250
constexpr uint32_t kModeDirectory = 0040555;
constexpr uint32_t kModeFile = 0100444;
constexpr uint32_t kModeExecutable = 0100555;

void AppendHeader(std::string* out, char a, char b, size_t length)
{
    out->push_back(a);
    out->push_back(b);
    // The length includes these 4 header bytes and must fit in one byte.
    out->push_back(static_cast<char>(length));
    out->push_back(1);
}

void AppendBoth32(std::string* out, uint32_t value)
{
    uint8_t bytes[8];
    PutBoth32(bytes, value);
    out->append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

} // namespace

size_t FsiRrErBytes()
{
    // The 8 fixed bytes are the header plus the three length bytes and the version byte that
    // FsiRrAppendEr writes before the texts.
    return 8 + (sizeof kErId - 1) + (sizeof kErDescriptor - 1) + (sizeof kErSource - 1);
}

void FsiRrAppendEr(std::string* out)
{
    AppendHeader(out, 'E', 'R', FsiRrErBytes());
    out->push_back(static_cast<char>(sizeof kErId - 1));
    out->push_back(static_cast<char>(sizeof kErDescriptor - 1));
    out->push_back(static_cast<char>(sizeof kErSource - 1));
    out->push_back(1);
    out->append(kErId).append(kErDescriptor).append(kErSource);
}

void FsiRrAppendAttributes(const SFsiLayout& layout, const SFsiNode& node, std::string* out)
{
    // Modes as an archive disc wants them: everything readable, nothing writable, the execute
    // bits kept as one; owners are nobody's in particular.
    uint32_t mode = node.executable ? kModeExecutable : kModeFile;
    uint32_t links = 1;
    if (node.isDirectory) {
        mode = kModeDirectory;
        // Folders get two links plus one per subfolder; files get one.
        links = 2 + layout.dirs[node.dirIndex].subDirectories;
    }
    // 36 bytes: the header and four both-order values, which are the mode, the links and two
    // zeros.
    AppendHeader(out, 'P', 'X', 36);
    AppendBoth32(out, mode);
    AppendBoth32(out, links);
    AppendBoth32(out, 0);
    AppendBoth32(out, 0);
    // Modification, access and attribute change, all the one time the builder knows.
    AppendHeader(out, 'T', 'F', 5 + 3 * 7);
    // The flag byte selects the three times that follow, each a 7-byte short date.
    out->push_back(0x0E);
    uint8_t date[7];
    PutIsoShortDate(date, node.modifiedTime);
    for (int i = 0; i < 3; ++i) {
        out->append(reinterpret_cast<const char*>(date), sizeof date);
    }
}

size_t FsiRrNameBytes(std::string_view name)
{
    if (!FsiRockRidgeKeepsName(name)) {
        return 0;
    }
    // An empty name still takes one 5-byte NM entry. A 255-byte name takes two parts (10 + 255 =
    // 265 bytes), and a 256-byte one takes none.
    const size_t parts = name.empty() ? 1 : (name.size() + kNmMaxPart - 1) / kNmMaxPart;
    return 5 * parts + name.size();
}

void FsiRrAppendName(std::string_view name, std::string* out)
{
    if (!FsiRockRidgeKeepsName(name)) {
        return;
    }
    // The do-while writes one empty NM for an empty name, which matches FsiRrNameBytes.
    do {
        const size_t part = std::min(name.size(), kNmMaxPart);
        AppendHeader(out, 'N', 'M', 5 + part);
        // A 255-byte name becomes an NM of 250 bytes with the flag set, then an NM of 5 bytes with
        // it clear.
        out->push_back(part < name.size() ? 1 : 0); // CONTINUE: the next NM goes on
        out->append(name.substr(0, part));
        name.remove_prefix(part);
    } while (!name.empty());
}

void FsiRrAppendSp(std::string* out)
{
    AppendHeader(out, 'S', 'P', 7);
    out->push_back(static_cast<char>(0xBE));
    out->push_back(static_cast<char>(0xEF));
    out->push_back(0);
}

void FsiRrAppendCe(uint32_t block, uint32_t offset, uint32_t length, std::string* out)
{
    AppendHeader(out, 'C', 'E', kFsiRrCeBytes);
    AppendBoth32(out, block);
    AppendBoth32(out, offset);
    AppendBoth32(out, length);
}

std::string FsiRrDotSystemUse(const SFsiLayout& layout, uint32_t dirIndex, bool dotdot)
{
    const SFsiNode* node = layout.dirs[dirIndex].node;
    std::string out;
    if (dotdot) {
        // ".." carries the parent's attributes, or the root's own when the folder is the root.
        FsiRrAppendAttributes(layout, node->parent ? *node->parent : *node, &out);
        return out;
    }
    const bool root = dirIndex == 0;
    // Only the root's "." opens with SP and ends with a CE pointing at offset 0 of block
    // rockRidgeRootCe, where the ER entry lies.
    if (root) {
        FsiRrAppendSp(&out);
    }
    FsiRrAppendAttributes(layout, *node, &out);
    if (root) {
        FsiRrAppendCe(layout.rockRidgeRootCe, 0, static_cast<uint32_t>(FsiRrErBytes()), &out);
    }
    return out;
}
