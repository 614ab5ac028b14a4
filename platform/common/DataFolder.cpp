/*
 * Locates the folder holding the program's data files, and a named document. The program folder is
 * tried first, then a fixed folder below it, and the first holding any one of the known data files
 * wins. The program folder is the fallback, so RunsInstalled reports whether some other folder was
 * found.
 */
#include "platform/common/DataFolder.h"

#include <array>
#include <filesystem>
#include <system_error>

namespace {

constexpr std::array<const char*, 5> kDataFiles{"writeiso_joliet.sh", "writeiso_1999.sh",
                                                "burnISO.sh", "burnIRP.sh", "stub.irp"};

bool IsFile(const std::filesystem::path& path)
{
    std::error_code error;
    // The error_code overload makes a missing or unreadable path count as no file instead of
    // throwing.
    return std::filesystem::is_regular_file(path, error);
}

bool HoldsData(const std::string& folder)
{
    for (const char* name : kDataFiles) {
        if (IsFile(std::filesystem::path(folder) / name)) {
            return true;
        }
    }
    return false;
}

std::string Below(const std::string& programFolder, const char* relative)
{
    std::string path = (std::filesystem::path(programFolder) / relative).lexically_normal();
    // A trailing '/' kept by normalizing is cut, but a lone "/" stays.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

} // namespace

std::vector<std::string> DataFolderCandidates(const std::string& programFolder)
{
    return {programFolder, Below(programFolder, kInstalledDataFolder)};
}

std::string FindDataFolder(const std::string& programFolder)
{
    for (const std::string& folder : DataFolderCandidates(programFolder)) {
        if (HoldsData(folder)) {
            return folder;
        }
    }
    return programFolder;
}

std::string DescribeDataSearch(const std::string& programFolder)
{
    const std::vector<std::string> folders = DataFolderCandidates(programFolder);
    return folders[0] + " or " + folders[1];
}

bool RunsInstalled(const std::string& programFolder)
{
    return FindDataFolder(programFolder) != programFolder;
}

std::string FindDocFile(const std::string& programFolder, const std::string& name)
{
    const std::string beside = programFolder + "/" + name;
    if (IsFile(beside)) {
        return beside;
    }
    if (std::string installed = Below(programFolder, kInstalledDocFolder) + "/" + name;
        IsFile(installed)) {
        return installed;
    }
    // When neither exists, the path beside the program is returned anyway.
    return beside;
}
