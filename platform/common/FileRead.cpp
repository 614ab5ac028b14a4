#include "platform/common/FileRead.h"

#include "platform/common/TextFormat.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens without waiting for a pipe's writer; -1 with `error` set when it is not to be read.
int OpenToRead(const std::string& path, uint64_t limit, std::string& error, bool* missing)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (missing != nullptr) {
            *missing = errno == ENOENT;
        }
        error = std::strerror(errno);
        return -1;
    }
    struct stat info
    {
    };
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "not a regular file";
    } else if (static_cast<uint64_t>(info.st_size) > limit) {
        error = StrFormat("larger than %llu MB", static_cast<unsigned long long>(limit >> 20));
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

} // namespace

std::string WhyNotReadable(const std::string& path, uint64_t limit)
{
    std::string error;
    const int fd = OpenToRead(path, limit, error, nullptr);
    if (fd >= 0) {
        close(fd);
    }
    return error;
}

bool ReadWholeFile(const std::string& path, uint64_t limit, std::string& bytes, std::string& error,
                   bool* missing)
{
    if (missing != nullptr) {
        *missing = false;
    }
    bytes.clear();
    const int fd = OpenToRead(path, limit, error, missing);
    if (fd < 0) {
        return false;
    }
    // Room for the whole file at once: a large list would otherwise be copied as it grows.
    struct stat info
    {
    };
    if (fstat(fd, &info) == 0 && info.st_size > 0 && static_cast<uint64_t>(info.st_size) <= limit) {
        bytes.reserve(static_cast<size_t>(info.st_size) + 1);
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = std::strerror(errno);
            close(fd);
            return false;
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(got));
        // A file that grows while it is read is held to the same limit.
        if (bytes.size() > limit) {
            error = StrFormat("larger than %llu MB", static_cast<unsigned long long>(limit >> 20));
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}
