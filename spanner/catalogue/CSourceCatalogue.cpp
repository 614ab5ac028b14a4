#include "spanner/catalogue/CSourceCatalogue.h"

#include "spanner/host/ISpannerHost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A trailing '/' would make the folder its own root and spill its files onto the disc's root.
std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

} // namespace

bool CSourceCatalogue::AddDroppedPaths(const std::vector<std::string>& paths)
{
    ScanProblems problems;
    for (const std::string& path : paths) {
        AddDroppedPath(path, problems);
    }
    UpdateTotal();
    if (problems.Empty()) {
        return true;
    }
    host.MessageBox(problems.Describe());
    return false;
}

void CSourceCatalogue::AddDroppedPath(const std::string& droppedPath, ScanProblems& problems)
{
    const std::string path = WithoutTrailingSlash(droppedPath);
    // A path that cannot be looked up at all gets no line: there is nothing to pack from it.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) ||
        (S_ISREG(st.st_mode) && faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)) {
        std::vector<FileRecord> nothing;
        ScanPath(path, nothing, host, problems); // names why it was not taken
        return;
    }
    // The source shows in the list while its scan runs; it counts once the scan is done.
    sources.emplace_back();
    SourceItem& item = sources.back();
    item.path = path;
    host.ShowSources(sources);
    ScanPath(path, item.files, host, problems);
    item.rootFolder = ParentPrefix(path);
    host.SetStatus("Done adding files from " + path);
    for (const FileRecord& record : item.files) {
        item.totalSize += record.size;
    }
}

void CSourceCatalogue::RemoveSource(size_t index)
{
    if (index >= sources.size()) {
        return;
    }
    sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(index));
    host.ShowSources(sources);
    host.ShowSourceFiles(nullptr);
}

void CSourceCatalogue::RemoveSourceFile(size_t sourceIndex, size_t fileIndex)
{
    if (sourceIndex >= sources.size() || fileIndex >= sources[sourceIndex].files.size()) {
        return;
    }
    SourceItem& item = sources[sourceIndex];
    item.totalSize -= item.files[fileIndex].size;
    item.files.erase(item.files.begin() + static_cast<std::ptrdiff_t>(fileIndex));
    host.ShowSourceFiles(&item);
    UpdateTotal();
}

int64_t CSourceCatalogue::TotalSize() const
{
    int64_t total = 0;
    for (const SourceItem& item : sources) {
        total += item.totalSize;
    }
    return total;
}

void CSourceCatalogue::UpdateTotal()
{
    host.ShowSources(sources);
}

void CSourceCatalogue::ShowSourceFiles(size_t index)
{
    host.ShowSourceFiles(index < sources.size() ? &sources[index] : nullptr);
}
