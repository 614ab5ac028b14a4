/*
 * Reads a BurnList file and splits it into disc-path and source-path lines, and sizes the checksum
 * list those lines ask for. ReadBurnList loads at most kBurnListLimit bytes, rejects any NUL, then
 * hands the text to ParseBurnList.
 */
#include "burner/session/BurnList.h"

#include "platform/common/ChecksumLine.h"
#include "platform/common/FileRead.h"

#include <algorithm>
#include <cstddef>

bool IsChecksumListLine(const SBurnListLine& line)
{
    return !line.malformed && !line.emptyFolder && !line.discPath.empty() &&
           line.sourcePath.empty();
}

uint64_t ChecksumListBytes(const std::vector<SBurnListLine>& lines)
{
    uint64_t bytes = 0;
    for (const SBurnListLine& line : lines) {
        // Every line except checksum lists and empty folders counts, including malformed ones.
        // "a.txt>/src/a.txt" adds ChecksumLineBytes("a.txt").
        if (!IsChecksumListLine(line) && !line.emptyFolder) {
            // The source path stands in when there is no disc path: a malformed line or one such
            // as ">/src/a".
            bytes += ChecksumLineBytes(line.discPath.empty() ? line.sourcePath : line.discPath);
        }
    }
    return bytes;
}

std::vector<SBurnListLine> ParseBurnList(std::string_view text)
{
    std::vector<SBurnListLine> lines;
    size_t start = 0;
    // Text ending in LF sets start to its size and stops, so no empty last line is added; a blank
    // line in the middle has no '>' and is malformed.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool lastWithoutFeed = end == std::string_view::npos;
        if (lastWithoutFeed) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        SBurnListLine entry;
        // Only the first '>' splits, so a source path may itself hold '>'.
        const size_t mark = line.find('>');
        if (mark == std::string_view::npos) {
            entry.malformed = true;
            entry.sourcePath = std::string(line);
        } else {
            entry.discPath = std::string(line.substr(0, mark));
            entry.sourcePath = std::string(line.substr(mark + 1));
            if (entry.sourcePath.empty() && !entry.discPath.empty() &&
                entry.discPath.back() == '/') {
                // "Photos/empty//" becomes "Photos/empty"; for "///" find_last_not_of gives npos,
                // npos + 1 wraps to 0 and the whole path is erased.
                entry.discPath.erase(entry.discPath.find_last_not_of('/') + 1);
                entry.emptyFolder = !entry.discPath.empty();
                entry.malformed = entry.discPath.empty();
            }
        }
        lines.push_back(std::move(entry));
        start = end + 1;
    }
    return lines;
}

bool ReadBurnList(const std::string& path, std::vector<SBurnListLine>* lines,
                  std::string* errorText)
{
    // A device or pipe would be read forever or wait for a writer; 1 GiB holds millions of lines.
    std::string text;
    std::string why;
    if (!ReadWholeFile(path, kBurnListLimit, text, why)) {
        if (errorText) {
            *errorText = path + ": " + why;
        }
        return false;
    }
    // A NUL would end the path where the system reads it: another file would be burned.
    if (const size_t nul = text.find('\0'); nul != std::string::npos) {
        if (errorText) {
            const auto line =
                std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
            *errorText = path + ": line " + std::to_string(line + 1) + " holds a NUL byte";
        }
        return false;
    }
    *lines = ParseBurnList(text);
    return true;
}
