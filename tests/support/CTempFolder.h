#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh folder under the system's temp folder ($TMPDIR or /tmp), removed with everything in
// it at the end, also what a test made unreadable.
class CTempFolder
{
public:
    CTempFolder();
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    std::string Path(const std::string& relative) const { return path + "/" + relative; }
    std::string operator/(const std::string& relative) const { return Path(relative); }
    // Makes a file of `length` bytes (sparse, so large sizes cost no disk) and its folders.
    std::string File(const std::string& relative, int64_t length = 0) const;
    // Makes a folder and its parents.
    std::string Folder(const std::string& relative) const;
    // The names directly inside, sorted.
    std::vector<std::string> Names() const;

    std::string path;
};
