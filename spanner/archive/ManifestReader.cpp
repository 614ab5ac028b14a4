/*
 * Turns a disc's checksum list into entries plus the numbers of the lines it cannot read, and
 * writes digests back as hex. ParseManifest splits the text at each LF and hands every line to
 * ParseLine. ParseLine reads the 64 hex digits, the separator and the path. It undoes escapes when
 * the line starts with '\' and drops any path that StaysOnDisc refuses.
 */
#include "spanner/archive/ManifestReader.h"

#include "platform/common/TextFormat.h"

#include <optional>

namespace {

// Fails on a lone '\' at the end or on any escape other than '\\', '\n' or '\r'. A backslash
// followed by 'n' becomes one LF byte.
std::optional<std::string> Unescape(std::string_view escaped)
{
    std::string path;
    path.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            path += escaped[i];
            continue;
        }
        if (++i == escaped.size()) {
            return std::nullopt;
        }
        switch (escaped[i]) {
        case '\\':
            path += '\\';
            break;
        case 'n':
            path += '\n';
            break;
        case 'r':
            path += '\r';
            break;
        default:
            return std::nullopt;
        }
    }
    return path;
}

std::optional<SManifestEntry> ParseLine(std::string_view line)
{
    const bool escaped = !line.empty() && line.front() == '\\';
    if (escaped) {
        line.remove_prefix(1);
    }
    // Layout after any escape mark: hex digits in bytes 0..63, a space at 64, then a space or '*'
    // at 65, and the path from 66 on. The 67-byte minimum keeps the path from being empty.
    if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) {
        return std::nullopt;
    }
    SManifestEntry entry;
    // Two digits make each byte: "a3" gives 10 << 4 | 3 = 0xA3. A negative digit value rejects the
    // whole line.
    for (size_t i = 0; i < 32; ++i) {
        const int high = HexDigitValue(line[2 * i]);
        const int low = HexDigitValue(line[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        entry.digest[i] = static_cast<uint8_t>(high << 4 | low);
    }
    const std::string_view rest = line.substr(66);
    if (escaped) {
        std::optional<std::string> path = Unescape(rest);
        if (!path) {
            return std::nullopt;
        }
        entry.path = std::move(*path);
    } else {
        entry.path.assign(rest);
    }
    // Checked on the unescaped path, the bytes that file system calls will see.
    if (!StaysOnDisc(entry.path)) {
        return std::nullopt;
    }
    return entry;
}

} // namespace

bool StaysOnDisc(std::string_view path)
{
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) {
        return false;
    }
    size_t start = 0;
    // The '<=' also checks the part after the last '/'. A trailing '/' leaves an empty last part,
    // which is refused.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

SManifest ParseManifest(std::string_view text)
{
    SManifest manifest;
    size_t lineNumber = 0;
    size_t start = 0;
    // A final LF adds no empty line and no bad-line number.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        ++lineNumber;
        if (std::optional<SManifestEntry> entry = ParseLine(text.substr(start, end - start))) {
            entry->line = lineNumber;
            manifest.entries.push_back(std::move(*entry));
        } else {
            manifest.badLines.push_back(lineNumber);
        }
        start = end + 1;
    }
    return manifest;
}

bool IsManifestName(std::string_view name)
{
    constexpr std::string_view kStart = "Disk_";
    constexpr std::string_view kEnd = ".sha256";
    // The length check keeps the prefix and suffix from overlapping, so "Disk_.sha256" is the
    // shortest name that passes.
    return name.size() >= kStart.size() + kEnd.size() && name.starts_with(kStart) &&
           name.ends_with(kEnd) && name.find('/') == std::string_view::npos;
}

std::string DigestHex(const Sha256Digest& digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (const uint8_t byte : digest) {
        // High nibble first, so 0xA3 is written as "a3".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}
