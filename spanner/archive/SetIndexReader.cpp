#include "spanner/archive/SetIndexReader.h"

#include <charconv>

namespace {

template <typename Number> bool ParseNumber(std::string_view text, Number& value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

bool IsSetId(std::string_view text)
{
    if (text.size() != 32) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Applies one "Key: value" line; unknown keys are left for later versions' readers.
bool TakeField(std::string_view line, SSetIndexHeader& header, std::string& error)
{
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos) {
        error = "a header line is not \"Key: value\"";
        return false;
    }
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 2);
    bool ok = true;
    if (key == "Set-Id") {
        ok = IsSetId(value);
        header.setId = value;
    } else if (key == "Planned") {
        header.planned = value;
    } else if (key == "Disks") {
        ok = ParseNumber(value, header.disks);
    } else if (key == "Disk-Size") {
        ok = ParseNumber(value, header.diskSize);
    }
    if (!ok) {
        error = "its " + std::string(key) + " is malformed";
    }
    return ok;
}

} // namespace

bool CSetIndex::Parse(std::string text, std::string& error)
{
    content = std::move(text);
    header = {};
    const std::string_view all = content;
    size_t end = all.find('\n');
    const std::string_view first = all.substr(0, end);
    if (first != kSetIndexFirstLine) {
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

bool ParseSetIndexLine(std::string_view line, SSetIndexLine& parsed)
{
    const size_t tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) {
        return false;
    }
    const size_t tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos || tab2 + 1 == line.size()) {
        return false;
    }
    parsed.escapedPath = line.substr(tab2 + 1);
    return ParseNumber(line.substr(0, tab1), parsed.disk) &&
           ParseNumber(line.substr(tab1 + 1, tab2 - tab1 - 1), parsed.size);
}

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
