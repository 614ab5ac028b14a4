/*
 * Parses a set index. The first line names version 1 or 2, "Key: value" header lines follow up to
 * an empty line, and then come the body lines. CIndexBody takes the body one line at a time: a
 * line that starts with a digit is a whole file, an "S" line (version 2) opens a split file, and
 * the "P" lines after it add its pieces. EndSplit closes the open split file and keeps it only
 * when its pieces cover it. Unsafe paths go to `refused` with a reason, malformed lines are
 * counted in `badLines`, and other lines that start with a letter are skipped.
 */
#include "spanner/restore/RestoreIndex.h"

#include "spanner/archive/ManifestReader.h"
#include "spanner/archive/SetIndexReader.h"

#include <charconv>
#include <optional>

namespace {

template <typename Number> bool ParseNumber(std::string_view text, Number& value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be a number of the target type. Empty text, trailing characters and
    // out-of-range values are refused.
    return !text.empty() && ec == std::errc() && ptr == end;
}

// The line's fields between TABs; the last field keeps any TAB it holds (a path's TAB is
// escaped, but nothing is lost if one is not).
std::vector<std::string_view> SplitFields(std::string_view line, size_t count)
{
    // A line with fewer TABs yields fewer fields, so callers compare the count.
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < count) {
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            break;
        }
        fields.push_back(line.substr(0, tab));
        line.remove_prefix(tab + 1);
    }
    fields.push_back(line);
    return fields;
}

bool ParseTime(std::string_view text, int64_t& seconds, uint32_t& nanoseconds)
{
    const size_t dot = text.find('.');
    // Exactly nine fraction digits: "12.500000000" gives 12 s and 500000000 ns, while "12.5" is
    // refused.
    if (dot == std::string_view::npos || text.size() - dot - 1 != 9) {
        return false;
    }
    return ParseNumber(text.substr(0, dot), seconds) &&
           ParseNumber(text.substr(dot + 1), nanoseconds) && nanoseconds < 1'000'000'000;
}

class CIndexBody
{
public:
    explicit CIndexBody(SRestoreIndex& result) : index(result) {}

    void Line(std::string_view line)
    {
        if (line.empty()) {
            return;
        }
        const char first = line.front();
        // A file line or a new S line closes any open split, so a split's P lines must follow its
        // S line directly.
        if (first >= '0' && first <= '9') {
            EndSplit();
            FileLine(line);
        } else if (first == 'S' && index.version >= 2 && line.starts_with("S\t")) {
            EndSplit();
            SplitLine(line.substr(2));
        } else if (first == 'P' && index.version >= 2 && line.starts_with("P\t")) {
            PieceLine(line.substr(2));
        } else if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) {
            ++index.badLines;
        }
    }

    void EndSplit()
    {
        if (!split) {
            return;
        }
        // The pieces must lie end to end and make up the whole file.
        uint64_t at = 0;
        // A split with no pieces is not whole.
        bool whole = !split->pieces.empty();
        for (const SRestorePiece& piece : split->pieces) {
            // For a 5000-byte file, pieces at (0, 2048), (2048, 2048) and (4096, 904) end at 5000
            // and are accepted. A gap, an overlap or an empty piece refuses the file.
            whole = whole && piece.offset == at && piece.length > 0;
            at += piece.length;
        }
        if (whole && at == split->size) {
            index.files.push_back(std::move(*split));
        } else if (!splitRefused) {
            index.refused.push_back({split->path, "its pieces do not make up the whole file"});
        }
        split.reset();
        splitRefused = false;
    }

private:
    // Undoes the escapes and keeps the path beneath the target; false (and the line refused)
    // otherwise.
    bool TakePath(std::string_view escaped, std::string& path)
    {
        if (!UnescapeIndexPath(escaped, path)) {
            index.refused.push_back({std::string(escaped), "its name holds an unknown escape"});
            return false;
        }
        if (!StaysOnDisc(path)) {
            index.refused.push_back({path, "its name would leave the target folder"});
            return false;
        }
        return true;
    }

    void FileLine(std::string_view line)
    {
        const bool withTime = index.version >= 2;
        const std::vector<std::string_view> fields = SplitFields(line, withTime ? 4 : 3);
        SRestoreFile file;
        // Version 1 lines are disk, size and path. Version 2 adds the time before the path.
        if (fields.size() != (withTime ? 4u : 3u) || !ParseNumber(fields[0], file.disk) ||
            !ParseNumber(fields[1], file.size) ||
            (withTime && !ParseTime(fields[2], file.seconds, file.nanoseconds))) {
            ++index.badLines;
            return;
        }
        file.hasTime = withTime;
        if (TakePath(fields.back(), file.path)) {
            index.files.push_back(std::move(file));
        }
    }

    void SplitLine(std::string_view line)
    {
        const std::vector<std::string_view> fields = SplitFields(line, 4);
        SRestoreFile file;
        if (fields.size() != 4 || !ParseNumber(fields[0], file.size) ||
            !ParseTime(fields[1], file.seconds, file.nanoseconds) || !IsLowerHex(fields[2], 64)) {
            ++index.badLines;
            return;
        }
        file.hasTime = true;
        file.sha256 = fields[2];
        // The split stays open even when its path is refused, so its P lines still attach to it
        // instead of counting as bad lines.
        splitRefused = !TakePath(fields[3], file.path);
        split = std::move(file);
    }

    void PieceLine(std::string_view line)
    {
        const std::vector<std::string_view> fields = SplitFields(line, 4);
        SRestorePiece piece;
        // A P line with no open split is a bad line.
        if (!split || fields.size() != 4 || !ParseNumber(fields[0], piece.disk) ||
            !ParseNumber(fields[1], piece.offset) || !ParseNumber(fields[2], piece.length)) {
            ++index.badLines;
            return;
        }
        if (!UnescapeIndexPath(fields[3], piece.path) || !StaysOnDisc(piece.path)) {
            if (!splitRefused) {
                index.refused.push_back({split->path, "a piece's name would leave its disc"});
            }
            // Marks the split as refused, but lists it in `refused` only once.
            splitRefused = true;
            return;
        }
        split->pieces.push_back(std::move(piece));
    }

    SRestoreIndex& index;
    std::optional<SRestoreFile> split;
    bool splitRefused = false;
};

} // namespace

bool ParseRestoreIndex(std::string_view text, SRestoreIndex& index, std::string& error)
{
    // Clears any earlier result, so a failed parse never leaves stale fields behind.
    index = {};
    constexpr std::string_view kFirst = "Mavrel set index ";
    size_t end = text.find('\n');
    const std::string_view first = text.substr(0, end);
    if (!first.starts_with(kFirst)) {
        error = "it is not a Mavrel set index";
        return false;
    }
    const std::string_view version = first.substr(kFirst.size());
    // Only exactly "1" or "2" is accepted, which makes the single-digit conversion below valid.
    if (version != "1" && version != "2") {
        error = "it is a set index of version " + std::string(version) +
                ", which this Mavrel cannot read";
        return false;
    }
    index.version = version.front() - '0';
    for (;;) {
        // The text ended before the empty line that closes the header.
        if (end == std::string_view::npos) {
            error = "its header has no end (no empty line)";
            return false;
        }
        const size_t start = end + 1;
        end = text.find('\n', start);
        // The last line may lack a newline.
        const std::string_view line =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        if (line.empty()) {
            break;
        }
        const size_t colon = line.find(": ");
        if (colon == std::string_view::npos) {
            error = "a header line is not \"Key: value\"";
            return false;
        }
        const std::string_view key = line.substr(0, colon);
        const std::string_view value = line.substr(colon + 2);
        // Unknown keys are skipped. A repeated Set-Id keeps the last value.
        if (key == "Set-Id") {
            index.setId = value;
        } else if (key == "Disks" && !ParseNumber(value, index.disks)) {
            error = "its Disks is malformed";
            return false;
        }
    }
    // Only the length of the set id is checked.
    if (index.setId.size() != 32) {
        error = "its Set-Id is malformed";
        return false;
    }
    CIndexBody body(index);
    size_t start = end == std::string_view::npos ? text.size() : end + 1;
    while (start < text.size()) {
        end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        body.Line(text.substr(start, end - start));
        start = end + 1;
    }
    // A split still open at the end of the text is closed here.
    body.EndSplit();
    return true;
}
