#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Set_Index.txt: where every file of a disc set went. Version 2:
//   Mavrel set index 2
//   Set-Id: <32 lowercase hex digits>
//   Planned: <UTC time>
//   Disks: <count>
//   Disk-Size: <bytes>
//   Parent-Set: <32 lowercase hex digits>     (zero or more: sets whose files were left out)
//   <empty line>
//   <disk number> TAB <size> TAB <mtime> TAB <path>     a file on one disc
//   S TAB <size> TAB <mtime> TAB <sha256 hex> TAB <path>     a file cut into pieces, followed
//   P TAB <disk number> TAB <offset> TAB <size> TAB <piece path>     by its pieces in order
//   R TAB <path as planned>     after a file line whose disc holds it under another name
// <mtime> is "<seconds since 1970 UTC>.<9 digits>"; paths have \\ \t \n \r escaped. A line
// beginning with another letter is for a later reader and is passed over. Version 1 has no
// Parent-Set and only "<disk number> TAB <size> TAB <path>" lines.

struct SSetIndexHeader
{
    uint32_t version = 0;
    std::string setId;
    std::string planned;
    uint32_t disks = 0;
    uint64_t diskSize = 0;
    std::vector<std::string> parentSets;
};

enum class EIndexLine
{
    kFile,      // disk, size, modifyTime (version 2), escapedPath
    kSplitFile, // size, modifyTime, sha256, escapedPath; its pieces follow
    kPiece,     // disk, offset, size, escapedPath (the piece's own path)
    kRenamed,   // escapedPath: the planned path of the file line before
    kOther,     // a letter this reader does not know
};

struct SSetIndexLine
{
    EIndexLine kind = EIndexLine::kFile;
    uint32_t disk = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    bool hasModifyTime = false;
    int64_t modifyTime = 0; // nanoseconds since 1970
    std::string_view sha256;
    std::string_view escapedPath;
};

constexpr std::string_view kSetIndexFirstLine = "Mavrel set index 2";
constexpr std::string_view kSetIndexFirstLineV1 = "Mavrel set index 1";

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

// Reads one line of an index of `version`; false when it is malformed.
bool ParseSetIndexLine(std::string_view line, SSetIndexLine& parsed, uint32_t version);

// "<seconds>.<9 digits>" to nanoseconds; false when it is not that.
bool ParseIndexTime(std::string_view text, int64_t& nanoseconds);

// Exactly `digits` lowercase hex digits: a set id (32) or a SHA-256 (64).
bool IsLowerHex(std::string_view text, size_t digits);

// The path with its escapes undone; false on an escape the index never writes.
bool UnescapeIndexPath(std::string_view escaped, std::string& path);
