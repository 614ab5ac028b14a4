/*
 * Creates uniquely named work files with mkstemps and unlinks them when the object goes. Make
 * registers the path with a signal cleanup guard right after creation, then writes the bytes,
 * retrying on EINTR and on short writes.
 */
#include "spanner/output/WorkFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

CWorkFile::~CWorkFile()
{
    // An empty path means the file was never made or was kept.
    if (!path.empty()) {
        unlink(path.c_str());
    }
}

bool CWorkFile::Make(const std::string& folder, const std::string& stem, const std::string& suffix,
                     std::string_view bytes, std::string& error)
{
    std::string pattern = folder + stem + "-XXXXXX" + suffix;
    // The suffix length tells mkstemps where the X's end.
    const int fd = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // The path is set before writing, so a file whose write fails is still removed.
    path = pattern;
    guard = CTempCleanup(path);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            error = std::strerror(errno);
            close(fd);
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    if (close(fd) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}
