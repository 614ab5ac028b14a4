#pragma once

#include "platform/common/TempCleanup.h"

#include <string>
#include <string_view>

// A working file of one write, under a name no other run uses (`folder` + stem-XXXXXX +
// suffix, made exclusively), removed when it goes and on SIGINT, SIGTERM and SIGHUP. Only what
// it made is ever removed.
class CWorkFile
{
public:
    CWorkFile() = default;
    ~CWorkFile();
    CWorkFile(const CWorkFile&) = delete;
    CWorkFile& operator=(const CWorkFile&) = delete;

    // Makes the file with `bytes` in it; false with `error` set when it cannot be made.
    bool Make(const std::string& folder, const std::string& stem, const std::string& suffix,
              std::string_view bytes, std::string& error);
    const std::string& Path() const { return path; }
    // Leaves the file where it is for good: something outside reads it later.
    void Keep()
    {
        guard = CTempCleanup();
        path.clear();
    }

private:
    std::string path;
    CTempCleanup guard;
};
