#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Set_Index.txt: where every file of a disc set went.
//   Mavrel set index 1
//   Set-Id: <32 lowercase hex digits>
//   Planned: <UTC time>
//   Disks: <count>
//   Disk-Size: <bytes>
//   <empty line>
//   <disk number> TAB <size> TAB <disc path, with \\ \t \n \r escaped>

struct SSetIndexHeader
{
    std::string setId;
    std::string planned;
    uint32_t disks = 0;
    uint64_t diskSize = 0;
};

struct SSetIndexLine
{
    uint32_t disk = 0;
    uint64_t size = 0;
    std::string_view escapedPath;
};

constexpr std::string_view kSetIndexFirstLine = "Mavrel set index 1";

class CSetIndex
{
public:
    // Takes the whole file. False with the reason when the first line is not the one above or
    // a header field is malformed.
    bool Parse(std::string text, std::string& error);
    const SSetIndexHeader& Header() const { return header; }
    // The file lines as they stand, from the first one after the header.
    std::string_view Body() const { return std::string_view(content).substr(bodyStart); }

private:
    std::string content;
    size_t bodyStart = 0;
    SSetIndexHeader header;
};

// Reads one file line; false when it is not "number TAB number TAB path".
bool ParseSetIndexLine(std::string_view line, SSetIndexLine& parsed);

// The path with its escapes undone; false on an escape the index never writes.
bool UnescapeIndexPath(std::string_view escaped, std::string& path);
