/*
 * Opens local source files for the image and reads their bytes back on demand. It refuses anything
 * that is not a regular file, and reports a file whose size or contents changed after it was
 * opened. Open takes size, mode, change time and link count from one fstat of the already open
 * descriptor. ReadAt compares these again when a read touches the start or the end of the file.
 */
#include "platform/fsimage/CFsiStream.h"

#include "platform/fsimage/FsImageResult.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The inode change time as one nanosecond count; for example, 2 s and 500 ns give 2000000500.
int64_t ChangeTimeOf(const struct stat& st)
{
    return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

} // namespace

CFsiLocalFile::CFsiLocalFile(int openFd, std::string sourcePath, uint64_t fileSize, int64_t mtime)
    : fd(openFd), path(std::move(sourcePath)), size(fileSize), modifiedTime(mtime)
{
}

CFsiLocalFile::~CFsiLocalFile()
{
    if (fd >= 0) {
        close(fd);
    }
}

std::shared_ptr<CFsiLocalFile> CFsiLocalFile::Open(const std::string& sourcePath, int32_t* result)
{
    auto fail = [result](int32_t code) {
        if (result) {
            *result = code;
        }
        return std::shared_ptr<CFsiLocalFile>();
    };
    // Non-blocking, so that a pipe is refused below instead of waiting for a writer; reads of
    // a regular file are not affected.
    const int openFd = open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (openFd < 0) {
        return fail(errno == ENOENT ? kFsImageSourceNotFound : kFsImageSourceUnreadable);
    }
    struct stat st;
    // fstat runs on the open descriptor, so the file that is tested is the one that will later be
    // read.
    if (fstat(openFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(openFd);
        return fail(kFsImageSourceNotRegular);
    }
    if (result) {
        *result = kFsImageOk;
    }
    auto file = std::shared_ptr<CFsiLocalFile>(
        new CFsiLocalFile(openFd, sourcePath, static_cast<uint64_t>(st.st_size), st.st_mtime));
    // The file is executable when owner, group or other may execute it.
    file->executable = (st.st_mode & 0111) != 0;
    file->changeTime = ChangeTimeOf(st);
    file->links = static_cast<uint64_t>(st.st_nlink);
    return file;
}

int32_t CFsiLocalFile::ReadAt(uint64_t offset, uint8_t* buffer, uint32_t bytes)
{
    // The check runs only at the start and when a read reaches the file's end, so one pass costs
    // two fstat calls. A changed ctime fails the read only when the link count is unchanged.
    if (offset == 0 || offset + bytes >= size) {
        struct stat st;
        if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != size ||
            (ChangeTimeOf(st) != changeTime && static_cast<uint64_t>(st.st_nlink) == links)) {
            return kFsImageSourceChanged;
        }
    }
    uint32_t done = 0;
    // pread may return less than asked, so the loop continues from where it stopped and retries on
    // EINTR. Reaching end of file before `bytes` are read means the source shrank.
    while (done < bytes) {
        const ssize_t got =
            pread(fd, buffer + done, bytes - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return kFsImageReadFailed;
        }
        if (got == 0) {
            return kFsImageSourceChanged;
        }
        done += static_cast<uint32_t>(got);
    }
    return kFsImageOk;
}
