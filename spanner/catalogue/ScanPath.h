#pragma once

#include "spanner/model/SourceItem.h"

#include <string>
#include <string_view>
#include <vector>

class ISpannerHost;

// What a scan could not take, so that it can be named to the user once after a drop.
struct ScanProblems
{
    std::vector<std::string> unreadable; // could not be looked up or listed
    std::vector<std::string> skipped;    // "path (why)": not a regular file or folder

    bool Empty() const { return unreadable.empty() && skipped.empty(); }
    // The one message that names every problem, or "" when there is none.
    std::string Describe() const;
};

// Appends the records found under `path` to `files`, depth first in the order the file system
// lists them. Links to files count as the file; links to folders are never descended into.
// Subfolders are walked on `threads` threads (0: one per core); the records, the problems and
// the status it leaves are the same for any number.
void ScanPath(const std::string& path, std::vector<FileRecord>& files, ISpannerHost& host,
              ScanProblems& problems, unsigned threads = 0);

// The path up to and including its last '/', or "" when it has none.
std::string ParentPrefix(const std::string& path);

// One line of the file list: the path, a tab, and the length in K or M.
std::string FormatFileLine(std::string_view path, int64_t length);
