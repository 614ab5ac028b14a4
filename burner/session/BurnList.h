#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One line of a BurnList: where the file goes on the disc, and where it comes from. Both are
// the path bytes exactly as written, with '/' between folders.
struct SBurnListLine
{
    std::string discPath;
    std::string sourcePath;
    bool malformed = false; // the line held no '>': discPath empty, the whole line as source
    // "Photos/empty/>": a folder made empty on the disc, whatever a folder of that name holds
    // on the hard drive. discPath is kept without its closing '/'.
    bool emptyFolder = false;
};

// A line with a disc path and no source ("Disk_00.sha256>") asks for the checksum list of the
// disc's other files, made while they are written; one whose disc path ends in '/' is an empty
// folder instead.
bool IsChecksumListLine(const SBurnListLine& line);
// The checksum list's length if every other line is one file.
uint64_t ChecksumListBytes(const std::vector<SBurnListLine>& lines);

// Splits a BurnList's text into lines at LF (a CR before it is dropped; a last line without LF
// still counts) and each line at its first '>'. A line of slashes alone before an empty source
// is malformed.
std::vector<SBurnListLine> ParseBurnList(std::string_view text);

// The largest BurnList read.
inline constexpr uint64_t kBurnListLimit = uint64_t{1} << 30;

// Reads a BurnList file; false (and `errorText` set, naming the file) when it cannot be opened
// or read, is no regular file, is larger than kBurnListLimit or holds a NUL byte.
bool ReadBurnList(const std::string& path, std::vector<SBurnListLine>* lines,
                  std::string* errorText);
