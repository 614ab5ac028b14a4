#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <unistd.h>

// Reads exactly `bytes` at `offset`, going on after short reads and interruptions; false on an
// error or at the end of the file.
inline bool PreadWhole(int fd, uint8_t* buffer, size_t bytes, uint64_t offset)
{
    while (bytes > 0) {
        const ssize_t got = pread(fd, buffer, bytes, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        buffer += got;
        bytes -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// Writes all of `bytes` at the file's position, going on after short writes and interruptions.
inline bool WriteWhole(int fd, const uint8_t* buffer, size_t bytes)
{
    while (bytes > 0) {
        const ssize_t put = write(fd, buffer, bytes);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        buffer += put;
        bytes -= static_cast<size_t>(put);
    }
    return true;
}

// Writes exactly `bytes` at `offset`, going on after short writes and interruptions.
inline bool PwriteWhole(int fd, const uint8_t* buffer, size_t bytes, uint64_t offset)
{
    while (bytes > 0) {
        const ssize_t put = pwrite(fd, buffer, bytes, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        buffer += put;
        bytes -= static_cast<size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return true;
}
