#pragma once

#include "spanner/catalogue/ScanPath.h"
#include "spanner/model/SourceItem.h"

#include <string>
#include <vector>

class ISpannerHost;

// The sources the user dropped, in the order of dropping, with the source list, the file list
// and the Total label kept in step through the host.
class CSourceCatalogue
{
public:
    explicit CSourceCatalogue(ISpannerHost& spannerHost) : host(spannerHost) {}

    // One drop: every path in order, the total once, then one message naming whatever could
    // not be taken. Returns false when something was left out.
    bool AddDroppedPaths(const std::vector<std::string>& paths);
    // Adds one path and scans it; problems are collected for the caller to name.
    void AddDroppedPath(const std::string& path, ScanProblems& problems);
    void RemoveSource(size_t index);
    void RemoveSourceFile(size_t sourceIndex, size_t fileIndex);
    void UpdateTotal();
    void ShowSourceFiles(size_t index);

    const std::vector<SourceItem>& Sources() const { return sources; }
    int64_t TotalSize() const;

private:
    ISpannerHost& host;
    std::vector<SourceItem> sources;
};
