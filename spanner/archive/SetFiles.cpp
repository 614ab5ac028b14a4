#include "spanner/archive/SetFiles.h"

#include "platform/common/ChecksumLine.h"
#include "platform/common/TextFormat.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <stdexcept>
#include <sys/random.h>
#include <sys/stat.h>

namespace {

constexpr const char* kIndexFirstLine = "Mavrel set index 2\n";
// Room for the header's lines whatever numbers they carry.
constexpr int64_t kIndexHeaderBound = 160;
// "Parent-Set: " with 32 hex digits and its line end.
constexpr int64_t kParentLineBytes = 45;
// The widest "<seconds>.<9 digits>" of an int64 of nanoseconds, with its TAB.
constexpr size_t kTimeFieldBound = 1 + 11 + 1 + 9 + 1;

size_t Digits(uint64_t value)
{
    size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

size_t EscapedIndexBytes(std::string_view path)
{
    size_t bytes = path.size();
    for (const char c : path) {
        bytes += (c == '\\' || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
    }
    return bytes;
}

// The length of the well-formed UTF-8 character at the start of `text`; 0 when none is.
size_t Utf8Length(std::string_view text)
{
    const unsigned char c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
        return 1;
    }
    const size_t length = c >= 0xc2 && c <= 0xdf   ? 2
                          : c >= 0xe0 && c <= 0xef ? 3
                          : c >= 0xf0 && c <= 0xf4 ? 4
                                                   : 0;
    if (length == 0 || text.size() < length) {
        return 0;
    }
    uint32_t value = c & (0x7f >> length);
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[i]);
        if ((next & 0xc0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (next & 0x3f);
    }
    const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    return value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff) ? 0 : length;
}

// What a disc's file systems may add to a path when they hold it otherwise (the index names
// files as the disc holds them): each byte that is not UTF-8 becomes a two-byte character, and
// a name with anything they replace may clash and be numbered "_N".
size_t HeldPathGrowth(std::string_view path, size_t files)
{
    size_t growth = 0;
    bool replaced = false;
    for (size_t i = 0; i < path.size();) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == '/') {
            growth += replaced ? 1 + Digits(files) : 0;
            replaced = false;
            ++i;
            continue;
        }
        const size_t length = Utf8Length(path.substr(i));
        replaced = replaced || length == 0 || c < 0x20 || c == 0x7f ||
                   std::string_view("*:;?\\").find(static_cast<char>(c)) != std::string_view::npos;
        growth += length == 0 ? 1 : 0;
        i += length == 0 ? 1 : length;
    }
    return growth + (replaced ? 1 + Digits(files) : 0);
}

// Length and modification time as the scan saw them; an entry not from a scan counts them now.
std::pair<int64_t, int64_t> LengthAndTimeOf(const DiskEntry& entry)
{
    if (entry.scanLength >= 0) {
        return {entry.scanLength, entry.scanModifyTime};
    }
    struct stat info = {};
    if (stat(entry.sourcePath.c_str(), &info) != 0) {
        return {0, 0};
    }
    return {static_cast<int64_t>(info.st_size),
            static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

struct SPieceOnDisk
{
    size_t disk = 0;
    const DiskEntry* entry = nullptr;
    const SEntryPiece* piece = nullptr;
};
using PiecesOnDisks = std::vector<SPieceOnDisk>;

// The S line of a split file and a P line for each of its pieces, in order.
void AppendSplitFile(std::string& text, const DiskEntry& entry, const PiecesOnDisks& pieces,
                     const HeldPath& heldAs, const WholeHashes* hashes)
{
    const auto hash =
        hashes != nullptr ? hashes->find(entry.sourcePath.Str()) : WholeHashes::const_iterator();
    text += StrFormat("S\t%lld\t", static_cast<long long>(entry.scanLength));
    text += FormatIndexTime(entry.scanModifyTime);
    text += '\t';
    text += hashes != nullptr && hash != hashes->end() ? hash->second : std::string(64, '0');
    text += '\t';
    text += EscapeIndexPath(WholeOfPiece(entry.discPath));
    text += '\n';
    for (const auto& [disk, onDisk, piece] : pieces) {
        text += StrFormat("P\t%02zu\t%lld\t%lld\t", disk, static_cast<long long>(piece->offset),
                          static_cast<long long>(piece->length));
        text +=
            EscapeIndexPath(heldAs ? heldAs(disk, onDisk->discPath.Str()) : onDisk->discPath.Str());
        text += '\n';
    }
}

} // namespace

SSetIdentity NewSetIdentity()
{
    unsigned char bits[16];
    size_t got = 0;
    while (got < sizeof bits) {
        const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        if (n < 0) {
            // The kernel's pool is always there on a running system; this only guards EINTR.
            continue;
        }
        got += static_cast<size_t>(n);
    }
    SSetIdentity identity;
    for (const unsigned char b : bits) {
        identity.setId += StrFormat("%02x", b);
    }
    identity.plannedAt = static_cast<int64_t>(std::time(nullptr));
    return identity;
}

std::string FormatUtcTime(int64_t secondsSince1970)
{
    const std::time_t t = static_cast<std::time_t>(secondsSince1970);
    std::tm parts = {};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::optional<int64_t> ParseUtcTime(std::string_view text)
{
    if (text.size() != 20) {
        return std::nullopt;
    }
    std::tm parts = {};
    const std::string copy(text);
    char zone = 0;
    int consumed = 0;
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone,
                    &consumed) != 7 ||
        zone != 'Z' || consumed != 20) {
        return std::nullopt;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const int64_t seconds = static_cast<int64_t>(timegm(&parts));
    // timegm normalises 2026-02-31 into March: such a text is no time of ours.
    if (FormatUtcTime(seconds) != copy) {
        return std::nullopt;
    }
    return seconds;
}

std::string EscapeIndexPath(std::string_view path)
{
    std::string out;
    out.reserve(EscapedIndexBytes(path));
    for (const char c : path) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string FormatIndexTime(int64_t nanoseconds)
{
    // The fraction is always added: a time before 1970 has negative seconds.
    int64_t seconds = nanoseconds / 1000000000;
    int64_t fraction = nanoseconds % 1000000000;
    if (fraction < 0) {
        fraction += 1000000000;
        --seconds;
    }
    return StrFormat("%lld.%09lld", static_cast<long long>(seconds),
                     static_cast<long long>(fraction));
}

std::string FormatSetIndex(const SSetIdentity& identity, int64_t diskSize, const DiskPlan& plan,
                           const HeldPath& heldAs, const WholeHashes* hashes)
{
    // The pieces of each split file across the disks, in order.
    std::map<std::string, PiecesOnDisks> pieces;
    for (size_t d = 0; d < plan.size(); ++d) {
        for (const SEntryPiece& piece : plan[d].pieces) {
            const DiskEntry& entry = plan[d].entries[piece.entry];
            pieces[entry.sourcePath.Str()].push_back(SPieceOnDisk{d, &entry, &piece});
        }
    }
    for (auto& [source, list] : pieces) {
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            return a.piece->offset < b.piece->offset;
        });
    }
    std::string text = kIndexFirstLine;
    text += "Set-Id: " + identity.setId + "\n";
    text += "Planned: " + FormatUtcTime(identity.plannedAt) + "\n";
    text += StrFormat("Disks: %zu\n", plan.size());
    text += StrFormat("Disk-Size: %lld\n", static_cast<long long>(diskSize));
    for (const std::string& parent : identity.parentSets) {
        text += "Parent-Set: " + parent + "\n";
    }
    text += '\n';
    for (size_t d = 0; d < plan.size(); ++d) {
        const std::string number = StrFormat("%02zu", d);
        for (size_t e = 0; e < plan[d].entries.size(); ++e) {
            const DiskEntry& entry = plan[d].entries[e];
            if (entry.folder) {
                continue;
            }
            if (plan[d].PieceOf(e) != nullptr) {
                // Written once, with its first piece.
                if (const auto split = pieces.find(entry.sourcePath.Str()); split != pieces.end()) {
                    AppendSplitFile(text, entry, split->second, heldAs, hashes);
                    pieces.erase(split);
                }
                continue;
            }
            const auto [length, modifyTime] = LengthAndTimeOf(entry);
            text += number;
            text += StrFormat("	%lld	", static_cast<long long>(length));
            text += FormatIndexTime(modifyTime);
            text += '	';
            const std::string held =
                heldAs ? heldAs(d, entry.discPath.Str()) : entry.discPath.Str();
            text += EscapeIndexPath(held);
            text += '\n';
            // What --skip-archived matches is the path as dropped.
            if (held != entry.discPath) {
                text += "R\t" + EscapeIndexPath(entry.discPath) + "\n";
            }
        }
    }
    return text;
}

int64_t SetIndexBytesBound(std::span<const PackUnit> units, size_t parentSets)
{
    size_t files = 0;
    for (const PackUnit& unit : units) {
        files += unit.Files().size();
    }
    // No set has more disks than files, so no disk number is wider than the file count.
    const size_t numberWidth = std::max<size_t>(2, Digits(files));
    int64_t bytes = kIndexHeaderBound + static_cast<int64_t>(parentSets) * kParentLineBytes;
    for (const PackUnit& unit : units) {
        for (const FileRecord& record : unit.Files()) {
            if (record.folder) {
                continue;
            }
            const std::string_view discPath =
                std::string_view(record.path)
                    .substr(std::min(unit.RootFolder().size(), record.path.size()));
            const uint64_t length =
                static_cast<uint64_t>(std::max<int64_t>(record.size - kFileAllowanceBytes, 0));
            const size_t escaped = EscapedIndexBytes(discPath);
            const size_t growth = HeldPathGrowth(discPath, files);
            // A held name that differs adds the planned one on an "R" line.
            bytes +=
                static_cast<int64_t>(numberWidth + 1 + Digits(length) + 1 + kTimeFieldBound +
                                     escaped + growth + 1 + (growth > 0 ? 2 + escaped + 1 : 0));
            // A piece's P line has "P" and its offset more; its file's S line is counted with
            // each piece, its length as large as any.
            if (unit.pieces) {
                bytes += static_cast<int64_t>(2 + 20 + 1 + 2 + 20 + 1 + kTimeFieldBound + 65 +
                                              escaped + 1);
            }
        }
    }
    return bytes;
}

int64_t ManifestBytes(const std::vector<DiskEntry>& entries,
                      const std::vector<std::string>& addedPaths)
{
    int64_t bytes = 0;
    for (const DiskEntry& entry : entries) {
        if (!entry.folder) {
            bytes += static_cast<int64_t>(ChecksumLineBytes(entry.discPath));
        }
    }
    for (const std::string& path : addedPaths) {
        bytes += static_cast<int64_t>(ChecksumLineBytes(path));
    }
    return bytes;
}
