/*
 * Gives read access to an image file or a drive in whole sectors of kRecoverySectorBytes. Open
 * sizes the source and fixes the retry count and a deadline. Read then fetches a block in one
 * call, and falls back to ReadSector one sector at a time only if that call does not read whole.
 * Sectors that still fail, and those past the end, come back zero-filled and flagged, so a caller
 * always gets `count` sectors.
 */
#include "platform/recovery/SectorSource.h"

#include "platform/common/WholeIo.h"
#include "platform/recovery/RecoveryCode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kSectorBytes = kRecoverySectorBytes;

} // namespace

CSectorSource::~CSectorSource()
{
    // fd stays -1 until Open runs and when open itself fails, so only a descriptor that was opened
    // is closed.
    if (fd >= 0) {
        close(fd);
    }
}

bool CSectorSource::Open(const std::string& path, int sectorRetries, std::chrono::seconds budget,
                         std::string& error)
{
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info = {};
    // When fstat fails, the descriptor stays in fd and the destructor closes it.
    if (fd < 0 || fstat(fd, &info) != 0) {
        error = "Could not open " + path + ": " + std::strerror(errno);
        return false;
    }
    uint64_t bytes = 0;
    // For a drive, st_size does not give its capacity, so the kernel is asked for the size in
    // bytes; a regular file's size comes from stat.
    if (S_ISBLK(info.st_mode)) {
        if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
            error = "Could not tell the size of " + path + ": " + std::strerror(errno);
            return false;
        }
    } else if (S_ISREG(info.st_mode)) {
        bytes = static_cast<uint64_t>(info.st_size);
    } else {
        error = path + " is neither an image file nor a drive.";
        return false;
    }
    // A trailing partial sector is dropped: 5000 bytes with 2048-byte sectors gives 2 sectors, and
    // the last 904 bytes are never read.
    sectors = bytes / kSectorBytes;
    retries = sectorRetries;
    // The budget runs from Open, not from the first read, and every later retry shares it.
    deadline = std::chrono::steady_clock::now() + budget;
    return true;
}

bool CSectorSource::ReadSector(uint64_t sector, uint8_t* buffer)
{
    // With retries 3, a sector gets up to 4 reads, fewer once the deadline has passed, and there
    // is no pause between them.
    for (int attempt = 0;; ++attempt) {
        if (PreadWhole(fd, buffer, kSectorBytes, sector * kSectorBytes)) {
            return true;
        }
        if (attempt >= retries || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

void CSectorSource::Read(uint64_t first, size_t count, uint8_t* buffer,
                         std::vector<uint8_t>& unreadable)
{
    // Every flag starts clear; only sectors that fail or lie past the end are set below.
    unreadable.assign(count, 0);
    // present counts the requested sectors that lie before the end: first 98, count 4 and 100
    // sectors give 2.
    const size_t present =
        first >= sectors ? 0 : static_cast<size_t>(std::min<uint64_t>(count, sectors - first));
    // The next block is fetched while this one is checked.
    posix_fadvise(fd, static_cast<off_t>((first + count) * kSectorBytes),
                  static_cast<off_t>(count * kSectorBytes), POSIX_FADV_WILLNEED);
    // One read covers the whole present range, and a failure anywhere in it sends every present
    // sector through the per-sector retries.
    if (!PreadWhole(fd, buffer, present * kSectorBytes, first * kSectorBytes)) {
        for (size_t i = 0; i < present; ++i) {
            if (!ReadSector(first + i, buffer + i * kSectorBytes)) {
                std::memset(buffer + i * kSectorBytes, 0, kSectorBytes);
                unreadable[i] = 1;
            }
        }
    }
    // Sectors past the end cannot be read at all, so they are zeros and flagged like failed ones.
    for (size_t i = present; i < count; ++i) {
        std::memset(buffer + i * kSectorBytes, 0, kSectorBytes);
        unreadable[i] = 1;
    }
}
