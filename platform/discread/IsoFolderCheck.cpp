/*
 * Checks each folder tree of an ISO 9660 image for folders that are reached twice, reading the
 * directory records straight from the image. CheckIsoFolders reads the volume descriptors that
 * start at sector 16 and runs one CTreeWalk per primary or supplementary descriptor. Each walk is
 * depth first from an explicit stack of pending folders. It records every folder's extent in `met`
 * and stops with a message in `damage` when an extent comes up again. On the primary tree, Rock
 * Ridge entries are read so that CL links are followed and RE folders are not walked at their own
 * place. Unreadable sectors and malformed records only end the scan of that sector or folder; they
 * are not reported as damage.
 */
#include "platform/discread/IsoFolderCheck.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// The logical sector size; extents and CE locations are sector numbers multiplied by this.
constexpr uint64_t kSector = 2048;

// Reads the little-endian half of ISO 9660's both-byte-order fields; for example, bytes 00 08 00
// 00 give 2048.
uint32_t Le32(const uint8_t* bytes)
{
    return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
           (uint32_t{bytes[3]} << 24);
}

// Loops because pread may return fewer bytes than asked; EINTR is retried, and an error or end of
// file (count 0) gives false, so a short image never counts as a full read.
bool ReadAt(int fd, uint64_t offset, uint8_t* buffer, size_t bytes)
{
    size_t got = 0;
    while (got < bytes) {
        const ssize_t count =
            pread(fd, buffer + got, bytes - got, static_cast<off_t>(offset + got));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        got += static_cast<size_t>(count);
    }
    return true;
}

// One folder waiting to be read: its first sector, its length in bytes, and its path with a
// trailing slash, used only in messages.
struct SFolder
{
    uint32_t extent;
    uint32_t bytes;
    std::string path;
};

// What the Rock Ridge entries of one record say about it.
struct SRockRidge
{
    bool relocated = false; // RE: shown where its CL points, not here
    int64_t childLink = -1; // CL: the folder this record stands for
    std::string name;       // NM, for messages
};

// A Joliet name (UCS-2, big-endian) as UTF-8, for messages.
std::string FromUcs2(const std::string& name)
{
    std::string text;
    // Reads big-endian pairs, so an odd trailing byte is dropped; 00 41 gives "A", and 00 E9 gives
    // C3 A9; a surrogate unit (at least 0x800) becomes its own three-byte form.
    for (size_t i = 0; i + 1 < name.size(); i += 2) {
        const unsigned unit =
            static_cast<uint8_t>(name[i]) << 8 | static_cast<uint8_t>(name[i + 1]);
        if (unit < 0x80) {
            text += static_cast<char>(unit);
        } else if (unit < 0x800) {
            text += static_cast<char>(0xC0 | unit >> 6);
            text += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | unit >> 12);
            text += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return text;
}

// `met` is shared across one whole walk, so a folder linked from two places fails just as a true
// cycle does; each descriptor gets a fresh walk.
class CTreeWalk
{
public:
    CTreeWalk(int imageFd, bool primary, bool ucs2)
        : fd(imageFd), withRockRidge(primary), joliet(ucs2)
    {
    }

    bool Walk(uint32_t rootExtent, uint32_t rootBytes, std::string& damage)
    {
        // The root is entered in `met` first, so a record that points back at the root's extent is
        // caught.
        std::vector<SFolder> pending{{rootExtent, rootBytes, ""}};
        met.emplace(rootExtent, "the root");
        std::vector<uint8_t> sector(kSector);
        while (!pending.empty()) {
            // Taking from the back makes the walk depth first without recursion, however deep the
            // folders nest.
            const SFolder folder = std::move(pending.back());
            pending.pop_back();
            // Rounds up to whole sectors; for example, 4097 bytes reads 3 sectors, and 0 bytes
            // reads none.
            const uint64_t sectors = (uint64_t{folder.bytes} + kSector - 1) / kSector;
            for (uint64_t i = 0; i < sectors; ++i) {
                if (!ReadAt(fd, (folder.extent + i) * kSector, sector.data(), kSector)) {
                    break; // a short folder is the reader's to report
                }
                // Records never cross a sector, and a zero length byte starts the padding at the
                // sector's end; below 34 bytes (33 fixed plus one name byte) or overrunning the
                // sector ends this sector.
                for (size_t at = 0; at + 33 < kSector && sector[at] != 0;) {
                    const size_t length = sector[at];
                    if (length < 34 || at + length > kSector) {
                        break;
                    }
                    // Record returns false only for a folder met twice, and the damage is passed
                    // up at once.
                    if (!Record(sector.data() + at, length, folder.path, pending, damage)) {
                        return false;
                    }
                    at += length;
                }
            }
        }
        return true;
    }

private:
    bool Record(const uint8_t* record, size_t length, const std::string& parent,
                std::vector<SFolder>& pending, std::string& damage)
    {
        // The name length is at offset 32, and the name starts at 33.
        const size_t nameLength = record[32];
        if (33 + nameLength > length) {
            return true;
        }
        const std::string name(reinterpret_cast<const char*>(record + 33), nameLength);
        // The one-byte names 0 and 1 are the "." and ".." records; walking them would loop on
        // every folder.
        if (nameLength == 1 && (name[0] == '\0' || name[0] == '\1')) {
            return true; // the folder itself and its parent
        }
        // Bit 1 of the flags at offset 25 marks a folder.
        const bool isFolder = (record[25] & 0x02) != 0;
        SRockRidge rockRidge;
        if (withRockRidge) {
            // The system use area follows the name, with one padding byte when the name length is
            // even; for example, name length 8 gives 33 + 8 + 1 = 42.
            const size_t start = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
            ReadEntries(record + start, start < length ? length - start : 0, rockRidge, 0);
        }
        // The Rock Ridge name is preferred, then the decoded Joliet name, then the raw bytes.
        const std::string shown =
            !rockRidge.name.empty() ? rockRidge.name : (joliet ? FromUcs2(name) : name);
        SFolder child{Le32(record + 2), Le32(record + 10), parent + shown + "/"};
        // A CL placeholder stands for a folder kept elsewhere; its size is taken from the target's
        // "." record. Plain files are skipped, and so are RE folders, which are reached through
        // their CL.
        if (rockRidge.childLink >= 0) {
            child.extent = static_cast<uint32_t>(rockRidge.childLink);
            child.bytes = FolderBytes(child.extent);
        } else if (!isFolder || rockRidge.relocated) {
            return true;
        }
        // A failed emplace means that this extent was already walked; the message names both
        // paths.
        if (const auto [first, isNew] = met.emplace(child.extent, child.path); !isNew) {
            damage = "the folder " + child.path + " is met twice (as " + first->second +
                     "): its folders loop";
            return false;
        }
        pending.push_back(std::move(child));
        return true;
    }

    // System use entries; a continuation area (CE) is followed a bounded number of times.
    void ReadEntries(const uint8_t* area, size_t bytes, SRockRidge& found, int hops)
    {
        // The hop limit stops a CE chain that points back at itself from recursing without end.
        constexpr int kMaxHops = 16;
        // Each entry has a two-letter signature, its length at offset 2 and a version at 3; a
        // length below 4 or past the area ends the area.
        for (size_t at = 0; at + 4 <= bytes;) {
            const uint8_t* entry = area + at;
            const size_t length = entry[2];
            if (length < 4 || at + length > bytes) {
                return;
            }
            const std::string signature(reinterpret_cast<const char*>(entry), 2);
            if (signature == "RE") {
                found.relocated = true;
            } else if (signature == "NM" && length > 5) {
                // The name starts after the flags byte at offset 4; NM entries are appended,
                // because a long name can span several of them.
                found.name.append(reinterpret_cast<const char*>(entry + 5), length - 5);
            } else if (signature == "CL" && length >= 12) {
                found.childLink = Le32(entry + 4);
            } else if (signature == "CE" && length >= 28 && hops < kMaxHops) {
                // The CE block is at 4, the offset within it at 12 and the length at 20; a
                // continuation longer than one sector is ignored.
                const uint64_t offset = uint64_t{Le32(entry + 4)} * kSector + Le32(entry + 12);
                const uint32_t more = Le32(entry + 20);
                if (more <= kSector) {
                    std::vector<uint8_t> next(more);
                    if (ReadAt(fd, offset, next.data(), more)) {
                        ReadEntries(next.data(), more, found, hops + 1);
                    }
                }
            } else if (signature == "ST") {
                // ST ends the system use area.
                return;
            }
            at += length;
        }
    }

    // The size a folder's own "." record gives.
    uint32_t FolderBytes(uint32_t extent)
    {
        // Reads the first 34 bytes of the folder, its "." record; an unreadable or too-short
        // record gives 0, so the walk reads none of its sectors.
        uint8_t record[34];
        return ReadAt(fd, uint64_t{extent} * kSector, record, sizeof record) && record[0] >= 34
                   ? Le32(record + 10)
                   : 0;
    }

    int fd;
    bool withRockRidge;
    bool joliet;
    std::unordered_map<uint32_t, std::string> met; // by extent, where first met
};

} // namespace

// Reads at most 64 descriptors from sector 16 and stops at a read failure, a missing CD001 id or
// the terminator (type 255). Only type 1 (primary) and type 2 (supplementary) are walked.
bool CheckIsoFolders(int fd, std::string& damage)
{
    constexpr uint64_t kFirst = 16;
    constexpr uint64_t kMaxDescriptors = 64;
    uint8_t descriptor[kSector];
    for (uint64_t i = kFirst; i < kFirst + kMaxDescriptors; ++i) {
        if (!ReadAt(fd, i * kSector, descriptor, kSector) ||
            std::string(reinterpret_cast<const char*>(descriptor + 1), 5) != "CD001" ||
            descriptor[0] == 255) {
            break;
        }
        if (descriptor[0] != 1 && descriptor[0] != 2) {
            continue;
        }
        // The root's record sits at 156 in both kinds of descriptor.
        const uint8_t* root = descriptor + 156;
        const bool primary = descriptor[0] == 1;
        // The escape sequence at offset 88 marks Joliet; other supplementary trees keep their
        // names as raw bytes.
        const std::string escape(reinterpret_cast<const char*>(descriptor + 88), 3);
        const bool joliet = !primary && (escape == "%/@" || escape == "%/C" || escape == "%/E");
        CTreeWalk walk(fd, primary, joliet);
        if (!walk.Walk(Le32(root + 2), Le32(root + 10), damage)) {
            // Prefixes the damage with the kind of tree in which it was found.
            damage = (primary  ? "ISO 9660 tree: "
                      : joliet ? "Joliet tree: "
                               : "supplementary tree: ") +
                     damage;
            return false;
        }
    }
    return true;
}
