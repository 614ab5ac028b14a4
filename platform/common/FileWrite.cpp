#include "platform/common/FileWrite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int writeErrno = errno;
    if (std::fclose(file) != 0 || !written) {
        error = std::strerror(written ? errno : writeErrno);
        return false;
    }
    return true;
}

bool ReplaceWholeFile(const std::string& path, std::string_view bytes, std::string& error)
{
    const std::string partFile = path + ".part";
    if (!WriteWholeFile(partFile, bytes, error)) {
        std::remove(partFile.c_str());
        return false;
    }
    if (std::rename(partFile.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        std::remove(partFile.c_str());
        return false;
    }
    return true;
}
