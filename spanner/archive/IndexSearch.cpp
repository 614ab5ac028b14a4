#include "spanner/archive/IndexSearch.h"

#include <array>

namespace {

// Lower case of the code points U+0080..U+07FF, or the point itself.
constexpr std::array<uint16_t, 0x800> MakeLowerTable()
{
    std::array<uint16_t, 0x800> lower{};
    for (uint32_t c = 0; c < lower.size(); ++c) {
        uint32_t to = c;
        const bool even = c % 2 == 0;
        if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
            (c >= 0x410 && c <= 0x42F)) {
            to = c + 0x20;
        } else if (c >= 0x400 && c <= 0x40F) {
            to = c + 0x50;
        } else if (((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) ||
                    (c >= 0x14A && c <= 0x177) || (c >= 0x460 && c <= 0x481) ||
                    (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) &&
                   even) {
            to = c + 1;
        } else if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && !even) {
            to = c + 1;
        } else if (c == 0x178) {
            to = 0xFF;
        } else if (c == 0x386) {
            to = 0x3AC;
        } else if (c >= 0x388 && c <= 0x38A) {
            to = c + 0x25;
        } else if (c == 0x38C || c == 0x38E || c == 0x38F) {
            to = c + (c == 0x38C ? 0x40 : 0x3F);
        }
        lower[c] = static_cast<uint16_t>(to);
    }
    return lower;
}

constexpr std::array<uint16_t, 0x800> kLower = MakeLowerTable();

bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Bytes of the character at `i` (an invalid byte counts as one character).
size_t CharLength(std::string_view text, size_t i)
{
    size_t end = i + 1;
    while (end < text.size() && end - i < 4 && IsContinuation(text[end])) {
        ++end;
    }
    return end - i;
}

// '*' and '?' over the whole text; `pattern` already has its '*' at both ends.
bool GlobMatch(std::string_view pattern, std::string_view text)
{
    size_t p = 0;
    size_t t = 0;
    size_t starP = std::string_view::npos;
    size_t starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            t += CharLength(text, t);
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p, ++t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            starT += CharLength(text, starT);
            t = starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

} // namespace

void FoldCase(char* text, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') {
                text[i] = static_cast<char>(c + 32);
            }
        } else if (c >= 0xC2 && c <= 0xDF && i + 1 < bytes && IsContinuation(text[i + 1])) {
            const uint32_t point =
                (c & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            const uint32_t lower = kLower[point];
            text[i] = static_cast<char>(0xC0 | (lower >> 6));
            text[i + 1] = static_cast<char>(0x80 | (lower & 0x3F));
            ++i;
        }
    }
}

CPathPattern::CPathPattern(std::string_view text) : folded(text)
{
    FoldCase(folded.data(), folded.size());
    wildcards = folded.find_first_of("*?") != std::string::npos;
    if (wildcards) {
        folded = "*" + folded + "*";
    }
}

bool CPathPattern::Matches(std::string_view foldedPath) const
{
    return wildcards ? GlobMatch(folded, foldedPath)
                     : foldedPath.find(folded) != std::string_view::npos;
}

size_t SearchSetIndex(const CSetIndex& index, const CPathPattern& pattern,
                      const std::function<void(const SFoundFile&)>& found)
{
    const std::string_view body = index.Body();
    // One fold of the whole body; offsets stay the same, so the found path is cut from the
    // original.
    std::string folded(body);
    FoldCase(folded.data(), folded.size());
    size_t badLines = 0;
    std::string scratch;
    SFoundFile file;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos) {
            end = body.size();
        }
        SSetIndexLine line;
        if (!ParseSetIndexLine(body.substr(start, end - start), line)) {
            badLines += end > start ? 1 : 0;
            start = end + 1;
            continue;
        }
        const size_t pathAt = static_cast<size_t>(line.escapedPath.data() - body.data());
        std::string_view candidate(folded.data() + pathAt, line.escapedPath.size());
        if (candidate.find('\\') != std::string_view::npos) {
            if (!UnescapeIndexPath(candidate, scratch)) {
                ++badLines;
                start = end + 1;
                continue;
            }
            candidate = scratch;
        }
        if (pattern.Matches(candidate)) {
            file.disk = line.disk;
            file.size = line.size;
            UnescapeIndexPath(line.escapedPath, file.path);
            found(file);
        }
        start = end + 1;
    }
    return badLines;
}
