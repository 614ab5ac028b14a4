#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What a restore needs of a set index, versions 1 and 2. Version 2 adds each file's
// modification time and files split into pieces:
//   <disk> TAB <length> TAB <mtime> TAB <path>                a file on one disc
//   S TAB <length> TAB <mtime> TAB <sha256 hex> TAB <path>    a file split into pieces,
//   P TAB <disk> TAB <offset> TAB <length> TAB <piece path>   followed by its pieces in order
// <mtime> is <seconds since 1970 UTC>.<9 digits>. Lines that start with another letter belong
// to other readers and are passed over.

struct SRestorePiece
{
    uint32_t disk = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string path; // the piece's path on its disc
};

struct SRestoreFile
{
    std::string path; // relative, checked to stay beneath the target folder
    uint64_t size = 0;
    bool hasTime = false;
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    uint32_t disk = 0;                 // a file on one disc
    std::string sha256;                // a split file: the whole file's hash, lowercase hex
    std::vector<SRestorePiece> pieces; // a split file: its pieces in order
    bool IsSplit() const { return !sha256.empty(); }
};

// A line of the index that cannot be restored, with why.
struct SRefusedLine
{
    std::string path; // as the index spells it, escapes undone where they could be
    std::string why;
};

struct SRestoreIndex
{
    int version = 0;
    std::string setId;
    uint32_t disks = 0;
    std::vector<SRestoreFile> files;
    std::vector<SRefusedLine> refused;
    size_t badLines = 0; // lines that are no file line at all
};

// False with the reason when the text is not a set index this reader knows.
bool ParseRestoreIndex(std::string_view text, SRestoreIndex& index, std::string& error);
