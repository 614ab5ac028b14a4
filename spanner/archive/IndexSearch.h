#pragma once

#include "spanner/archive/SetIndexReader.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Folds letters to lower case in place without changing the text's length: ASCII, and the
// Latin, Greek and Cyrillic letters of two-byte UTF-8. Other bytes stay as they are.
void FoldCase(char* text, size_t bytes);

// What --find looks for: case-insensitive; without '*' or '?' a substring of the path, with
// them a pattern over the whole path that may start and end anywhere ('?' is one character).
class CPathPattern
{
public:
    explicit CPathPattern(std::string_view text);
    // `foldedPath` has been through FoldCase.
    bool Matches(std::string_view foldedPath) const;

private:
    struct SSegment
    {
        std::string text;
        bool anyChar = false; // holds a '?'
        size_t leadBytes = 0; // before the first '?'
    };
    std::vector<SSegment> segments;
};

struct SFoundFile
{
    uint32_t disk = 0;
    uint64_t size = 0;
    std::string path;
};

// Calls `found` for every file of the index whose path matches, in the index's order; a split
// file is found as each of its pieces (with their discs). Returns the number of lines that are
// malformed.
size_t SearchSetIndex(const CSetIndex& index, const CPathPattern& pattern,
                      const std::function<void(const SFoundFile&)>& found);
