/*
 * Reads a set index. CSetIndex::Parse keeps the whole text, uses its first line to choose version
 * 2, version 1 or a refusal, and takes header fields up to the empty line, remembering where the
 * body starts. Each body line is then read by ParseSetIndexLine, whose string views point into the
 * caller's line, so they last only as long as that text. ParseNumber, ParseIndexTime, IsLowerHex
 * and UnescapeIndexPath check fields strictly: each value must fill its whole field.
 */
#include "spanner/archive/SetIndexReader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace {

// Succeeds only when from_chars reads every character, so a trailing space, an empty field or a
// value out of Number's range fails; for an unsigned Number a leading '-' fails too.
template <typename Number> bool ParseNumber(std::string_view text, Number& value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// Applies one "Key: value" line; unknown keys are left for later versions' readers.
bool TakeField(std::string_view line, SSetIndexHeader& header, std::string& error)
{
    // The value starts two characters after the first ": ", so "Disks: 3" gives key "Disks" and
    // value "3", and a value may itself contain ": ".
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos) {
        error = "a header line is not \"Key: value\"";
        return false;
    }
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 2);
    bool ok = true;
    // A repeated Set-Id keeps the last one, while every Parent-Set line adds an entry, duplicates
    // included.
    if (key == "Set-Id") {
        ok = IsLowerHex(value, 32);
        header.setId = value;
    } else if (key == "Planned") {
        header.planned = value;
    } else if (key == "Disks") {
        ok = ParseNumber(value, header.disks);
    } else if (key == "Disk-Size") {
        ok = ParseNumber(value, header.diskSize);
    } else if (key == "Parent-Set") {
        ok = IsLowerHex(value, 32);
        header.parentSets.emplace_back(value);
    }
    if (!ok) {
        error = "its " + std::string(key) + " is malformed";
    }
    return ok;
}

} // namespace

bool CSetIndex::Parse(std::string text, std::string& error)
{
    // The text is moved into the object because Body returns a view into it, and header is reset
    // so that a second Parse starts afresh.
    content = std::move(text);
    header = {};
    const std::string_view all = content;
    size_t end = all.find('\n');
    const std::string_view first = all.substr(0, end);
    // Anything but the two exact first lines gives version 0, for example "Mavrel set index 3" or
    // a first line that ends in a carriage return.
    header.version = first == kSetIndexFirstLine ? 2 : first == kSetIndexFirstLineV1 ? 1 : 0;
    if (header.version == 0) {
        // 17 is the length of "Mavrel set index ", so the message quotes whatever follows it as
        // the version.
        error = first.starts_with("Mavrel set index ")
                    ? "it is a set index of version " + std::string(first.substr(17)) +
                          ", which this Mavrel cannot read"
                    : "it is not a Mavrel set index (its first line is not \"" +
                          std::string(kSetIndexFirstLine) + "\")";
        return false;
    }
    for (;;) {
        // The empty line that ends the header must be a line: the text's end is none.
        if (end == std::string_view::npos || end + 1 == all.size()) {
            error = "its header has no end (no empty line)";
            return false;
        }
        // Example: in "Mavrel set index 2\nDisks: 1\n\nX" the second pass finds the empty line
        // between the last two newlines, and bodyStart points at "X".
        const size_t start = end + 1;
        end = all.find('\n', start);
        const std::string_view line =
            all.substr(start, end == std::string_view::npos ? end : end - start);
        if (line.empty()) {
            bodyStart = end == std::string_view::npos ? all.size() : end + 1;
            return true;
        }
        if (!TakeField(line, header, error)) {
            return false;
        }
    }
}

namespace {

// Splits off `count` TAB-ended fields; the rest, which must not be empty, is the path.
template <size_t Count>
bool SplitFields(std::string_view line, std::array<std::string_view, Count>& fields,
                 std::string_view& rest)
{
    // Example: with Count 2, "3\t100\tdir/a" gives fields "3" and "100" and rest "dir/a"; fewer
    // than Count tabs fails.
    for (std::string_view& field : fields) {
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            return false;
        }
        field = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    rest = line;
    return !rest.empty();
}

bool IsSha256(std::string_view text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

// Requires exactly nine characters after the first dot. The sign checks stop from_chars taking
// "-5" as a fraction, and the bounds on seconds keep seconds * 1000000000 plus a nine-digit
// fraction inside int64_t. Example: "12.500000000" gives 12500000000.
bool ParseIndexTime(std::string_view text, int64_t& nanoseconds)
{
    const size_t dot = text.find('.');
    int64_t seconds = 0;
    int64_t fraction = 0;
    if (dot == std::string_view::npos || text.size() - dot != 10 ||
        !ParseNumber(text.substr(0, dot), seconds) ||
        !ParseNumber(text.substr(dot + 1), fraction) || text[dot + 1] == '-' ||
        text[dot + 1] == '+' || seconds > INT64_MAX / 1000000000 - 1 ||
        seconds < INT64_MIN / 1000000000 + 1) {
        return false;
    }
    nanoseconds = seconds * 1000000000 + fraction;
    return true;
}

// Version 1 lines hold only disk, size and path. In version 2 a leading digit marks a file line
// with a time; any other line must be one ASCII letter followed by a TAB, and the letter chooses
// the kind.
bool ParseSetIndexLine(std::string_view line, SSetIndexLine& parsed, uint32_t version)
{
    // The reset stops fields of an earlier line from lingering, and it makes kind start as kFile
    // for numeric lines.
    parsed = SSetIndexLine{};
    if (version < 2) {
        std::array<std::string_view, 2> f;
        return SplitFields(line, f, parsed.escapedPath) && ParseNumber(f[0], parsed.disk) &&
               ParseNumber(f[1], parsed.size);
    }
    if (line.empty()) {
        return false;
    }
    const char lead = line.front();
    if (lead >= '0' && lead <= '9') {
        std::array<std::string_view, 3> f;
        parsed.hasModifyTime = true;
        return SplitFields(line, f, parsed.escapedPath) && ParseNumber(f[0], parsed.disk) &&
               ParseNumber(f[1], parsed.size) && ParseIndexTime(f[2], parsed.modifyTime);
    }
    if (line.size() < 2 || line[1] != '\t' ||
        !((lead >= 'A' && lead <= 'Z') || (lead >= 'a' && lead <= 'z'))) {
        return false;
    }
    const std::string_view rest = line.substr(2);
    switch (lead) {
    // S lines carry no disk: the P lines that follow say where each part went.
    case 'S': {
        parsed.kind = EIndexLine::kSplitFile;
        parsed.hasModifyTime = true;
        std::array<std::string_view, 3> f;
        return SplitFields(rest, f, parsed.escapedPath) && ParseNumber(f[0], parsed.size) &&
               ParseIndexTime(f[1], parsed.modifyTime) && IsSha256(parsed.sha256 = f[2]);
    }
    case 'P': {
        parsed.kind = EIndexLine::kPiece;
        std::array<std::string_view, 3> f;
        return SplitFields(rest, f, parsed.escapedPath) && ParseNumber(f[0], parsed.disk) &&
               ParseNumber(f[1], parsed.offset) && ParseNumber(f[2], parsed.size);
    }
    case 'R':
        parsed.kind = EIndexLine::kRenamed;
        parsed.escapedPath = rest;
        return !rest.empty();
    // Unknown letters succeed without their fields being read, so a later writer's lines are
    // passed over and do not fail the index.
    default:
        parsed.kind = EIndexLine::kOther;
        return true;
    }
}

// A backslash must be followed by a backslash, t, n or r; a lone trailing backslash or any other
// escape fails. Example: the escaped text a\tb becomes a, TAB, b.
bool UnescapeIndexPath(std::string_view escaped, std::string& path)
{
    path.clear();
    path.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c == '\\') {
            if (++i == escaped.size()) {
                return false;
            }
            switch (escaped[i]) {
            case '\\':
                c = '\\';
                break;
            case 't':
                c = '\t';
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            default:
                return false;
            }
        }
        path += c;
    }
    return true;
}

// Uppercase digits are rejected, so an id written in capitals fails.
bool IsLowerHex(std::string_view text, size_t digits)
{
    return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}
