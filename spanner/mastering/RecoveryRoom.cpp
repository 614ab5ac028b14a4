/*
 * Sizes recovery data against a disk and puts it into an image. The size functions work in whole
 * recovery sectors. MakeRecoveryPlaceholder writes a marked, mostly sparse file before the image
 * is built. FillImageRecovery later finds that mark in the image and has the recovery data written
 * over it, so the same mark must be passed from the first call to the second.
 */
#include "spanner/mastering/RecoveryRoom.h"

#include "platform/recovery/RecoveryCode.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kSector = kRecoverySectorBytes;

} // namespace

int64_t RoomBeforeRecovery(int64_t diskBytes, int percent)
{
    // With no recovery or no disk size, the whole size stays available for other data; a negative
    // size is returned unchanged.
    if (percent <= 0 || diskBytes <= 0) {
        return diskBytes;
    }
    // The division drops a partial last sector of the disk before the fitting is worked out.
    return static_cast<int64_t>(
               ProtectedSectorsFitting(static_cast<uint64_t>(diskBytes / kSector), percent)) *
           kSector;
}

uint64_t RecoveryFileBytes(int64_t otherBytes, int percent)
{
    if (percent <= 0 || otherBytes <= 0) {
        return 0;
    }
    // Rounds up: one byte more than a sector is two sectors to protect.
    const auto sectors = static_cast<uint64_t>((otherBytes + kSector - 1) / kSector);
    return RecoverySectors(sectors, percent) * kSector;
}

int64_t ImageWithRecovery(int64_t otherBytes, int percent)
{
    return otherBytes + static_cast<int64_t>(RecoveryFileBytes(otherBytes, percent));
}

namespace {

bool Fail(std::string& error, const std::string& what)
{
    error = what + ": " + std::strerror(errno);
    return false;
}

} // namespace

bool MakeRecoveryPlaceholder(const std::string& path, uint64_t bytes, std::string& mark,
                             std::string& error)
{
    mark.assign(kRecoverySectorBytes, '\0');
    size_t got = 0;
    while (got < mark.size()) {
        const ssize_t n = getrandom(mark.data() + got, mark.size() - got, 0);
        // EINTR is retried, and a short read continues from where it stopped.
        if (n < 0 && errno != EINTR) {
            return Fail(error, "no random bytes for the recovery file's mark");
        }
        got += n > 0 ? static_cast<size_t>(n) : 0;
    }
    // O_EXCL makes this fail on an existing file, so an earlier file's mark is not carried into a
    // new image.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Fail(error, path);
    }
    // The rest stays a hole: the tool reads zeros without the disk holding them.
    const bool ok = pwrite(fd, mark.data(), mark.size(), 0) == static_cast<ssize_t>(mark.size()) &&
                    ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    // errno is saved across close so that Fail reports the pwrite or ftruncate error.
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok || Fail(error, path);
}

bool FillImageRecovery(const std::string& imagePath, uint64_t bytes, const std::string& mark,
                       int percent, std::string& error)
{
    const int fd = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Fail(error, imagePath);
    }
    struct stat info
    {
    };
    fstat(fd, &info);
    const auto total = static_cast<uint64_t>(info.st_size) / kSector;
    const uint64_t own = bytes / kSector;
    // The tool puts the file last; what follows it is the few sectors of its own padding.
    std::string sector(kRecoverySectorBytes, '\0');
    uint64_t start = total;
    // Goes backwards from where the placeholder would start if it ended the image, through up to
    // 4096 sectors of padding after it. For example, with total 10000 and own 100 the first sector
    // read is 9900, and the last is 5804.
    for (uint64_t at = total >= own ? total - own + 1 : 0; at-- > 0 && total - at <= own + 4096;) {
        if (pread(fd, sector.data(), sector.size(), static_cast<off_t>(at * kSector)) ==
                static_cast<ssize_t>(sector.size()) &&
            sector == mark) {
            start = at;
            break;
        }
    }
    close(fd);
    if (start == total) {
        error = imagePath + ": the recovery file's place was not found in the image";
        return false;
    }
    return FillRecoveryInImage(imagePath, start, percent, error) >= 0;
}
