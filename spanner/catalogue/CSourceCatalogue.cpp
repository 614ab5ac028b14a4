#include "spanner/catalogue/CSourceCatalogue.h"

#include "platform/common/TextFormat.h"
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
    host.SourceListAppend(path);
    SourceItem item;
    item.path = path;
    ScanPath(path, item.files, host, problems);
    item.rootFolder = ParentPrefix(path);
    host.SetStatus("Done adding files from " + path);
    for (const FileRecord& record : item.files) {
        item.totalSize += record.size;
    }
    sources.push_back(std::move(item));
}

void CSourceCatalogue::RemoveSource(size_t index)
{
    if (index >= sources.size()) {
        return;
    }
    host.SourceListDelete(index);
    sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(index));
    host.SetFileList({});
}

void CSourceCatalogue::RemoveSourceFile(size_t sourceIndex, size_t fileIndex)
{
    if (sourceIndex >= sources.size() || fileIndex >= sources[sourceIndex].files.size()) {
        return;
    }
    SourceItem& item = sources[sourceIndex];
    item.totalSize -= item.files[fileIndex].size;
    item.files.erase(item.files.begin() + static_cast<std::ptrdiff_t>(fileIndex));
    host.FileListDelete(fileIndex);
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
    host.SetTotalText(StrFormat("%0.2fGB", static_cast<double>(TotalSize()) / 1073741824.0));
}

void CSourceCatalogue::ShowSourceFiles(size_t index)
{
    std::vector<std::string> lines;
    if (index < sources.size()) {
        lines.reserve(sources[index].files.size());
        for (const FileRecord& record : sources[index].files) {
            lines.push_back(FormatFileLine(record.path, record.size - kFileAllowanceBytes));
        }
    }
    host.SetFileList(std::move(lines));
}
