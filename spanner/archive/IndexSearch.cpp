#include "spanner/archive/IndexSearch.h"

#include <array>

namespace {

// Upper-case letters of two-byte UTF-8 and how far their lower case lies; `step` 2 is for
// blocks where upper and lower case alternate.
struct SCaseRange
{
    uint16_t first;
    uint16_t last;
    int16_t delta;
    uint16_t step;
};

constexpr SCaseRange kCaseRanges[] = {
    {0xC0, 0xD6, 0x20, 1},   {0xD8, 0xDE, 0x20, 1}, // Latin-1
    {0x100, 0x12E, 1, 2},    {0x132, 0x136, 1, 2},     {0x139, 0x147, 1, 2},
    {0x14A, 0x176, 1, 2},    {0x178, 0x178, -0x79, 1}, {0x179, 0x17D, 1, 2}, // Latin Extended-A
    {0x386, 0x386, 0x26, 1}, {0x388, 0x38A, 0x25, 1},  {0x38C, 0x38C, 0x40, 1},
    {0x38E, 0x38F, 0x3F, 1}, {0x391, 0x3A1, 0x20, 1},  {0x3A3, 0x3AB, 0x20, 1}, // Greek
    {0x400, 0x40F, 0x50, 1}, {0x410, 0x42F, 0x20, 1},  {0x460, 0x480, 1, 2},
    {0x48A, 0x4BE, 1, 2},    {0x4D0, 0x52E, 1, 2}, // Cyrillic
};

// Lower case of the code points U+0000..U+07FF, or the point itself.
constexpr std::array<uint16_t, 0x800> MakeLowerTable()
{
    std::array<uint16_t, 0x800> lower{};
    for (uint32_t c = 0; c < lower.size(); ++c) {
        lower[c] = static_cast<uint16_t>(c);
    }
    for (const SCaseRange& range : kCaseRanges) {
        for (uint32_t c = range.first; c <= range.last; c += range.step) {
            lower[c] = static_cast<uint16_t>(static_cast<int32_t>(c) + range.delta);
        }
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

// Whether `segment` ('?' for any one character) stands in `text` at `at`; `end` is where.
bool SegmentAt(std::string_view segment, std::string_view text, size_t at, size_t& end)
{
    size_t t = at;
    for (const char c : segment) {
        if (t >= text.size()) {
            return false;
        }
        if (c == '?') {
            t += CharLength(text, t);
        } else if (text[t] == c) {
            ++t;
        } else {
            return false;
        }
    }
    end = t;
    return true;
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

CPathPattern::CPathPattern(std::string_view text)
{
    std::string folded(text);
    FoldCase(folded.data(), folded.size());
    // With a '*' at both ends the pattern is its '*'-free pieces in order; the leftmost place
    // of each leaves the most room for the rest.
    size_t start = 0;
    while (start <= folded.size()) {
        size_t star = folded.find('*', start);
        if (star == std::string::npos) {
            star = folded.size();
        }
        if (star > start) {
            std::string piece = folded.substr(start, star - start);
            const size_t question = piece.find('?');
            const bool anyChar = question != std::string::npos;
            segments.push_back({std::move(piece), anyChar, anyChar ? question : 0});
        }
        start = star + 1;
    }
}

bool CPathPattern::Matches(std::string_view foldedPath) const
{
    size_t at = 0;
    for (const SSegment& segment : segments) {
        if (!segment.anyChar) {
            const size_t found = foldedPath.find(segment.text, at);
            if (found == std::string_view::npos) {
                return false;
            }
            at = found + segment.text.size();
            continue;
        }
        // The piece's text before its first '?' says where a match can start.
        const std::string_view lead = std::string_view(segment.text).substr(0, segment.leadBytes);
        size_t end = 0;
        for (;;) {
            if (!lead.empty()) {
                at = foldedPath.find(lead, at);
            }
            if (at >= foldedPath.size()) {
                return false;
            }
            if (SegmentAt(segment.text, foldedPath, at, end)) {
                break;
            }
            at += CharLength(foldedPath, at);
        }
        at = end;
    }
    return true;
}

size_t SearchSetIndex(const CSetIndex& index, const CPathPattern& pattern,
                      const std::function<void(const SFoundFile&)>& found)
{
    const std::string_view body = index.Body();
    const uint32_t version = index.Header().version;
    size_t badLines = 0;
    std::string folded;
    std::string unescaped;
    SFoundFile file;
    // Whether the split file whose pieces follow matched: then every piece is found.
    bool splitMatched = false;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos) {
            end = body.size();
        }
        const std::string_view text = body.substr(start, end - start);
        start = end + 1;
        SSetIndexLine line;
        if (!ParseSetIndexLine(text, line, version)) {
            badLines += text.empty() ? 0 : 1;
            continue;
        }
        if (line.kind == EIndexLine::kRenamed || line.kind == EIndexLine::kOther) {
            continue;
        }
        if (line.kind != EIndexLine::kPiece) {
            splitMatched = false;
        }
        // Folded before the escapes are undone: both leave the other's bytes alone.
        folded.assign(line.escapedPath);
        FoldCase(folded.data(), folded.size());
        std::string_view candidate = folded;
        if (candidate.find('\\') != std::string_view::npos) {
            if (!UnescapeIndexPath(candidate, unescaped)) {
                ++badLines;
                continue;
            }
            candidate = unescaped;
        }
        const bool matches =
            (line.kind == EIndexLine::kPiece && splitMatched) || pattern.Matches(candidate);
        if (line.kind == EIndexLine::kSplitFile) {
            splitMatched = matches;
        } else if (matches) {
            file.disk = line.disk;
            file.size = line.size;
            UnescapeIndexPath(line.escapedPath, file.path);
            found(file);
        }
    }
    return badLines;
}
