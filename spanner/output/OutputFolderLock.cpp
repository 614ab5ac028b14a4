#include "spanner/output/OutputFolderLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

COutputFolderLock::~COutputFolderLock()
{
    Release();
}

void COutputFolderLock::Release()
{
    if (fd >= 0) {
        // Removed while still held: a run that opened it meanwhile finds it gone and tries anew.
        guard.Forget();
        unlink(path.c_str());
        close(fd);
        fd = -1;
    }
}

bool COutputFolderLock::Take(const std::string& folder, std::string& message)
{
    if (fd >= 0) {
        return true;
    }
    path = folder + kLockName;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Never through a link another user planted.
        const int opened = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (opened < 0) {
            message = "Cannot lock the output folder " + folder + ": " + std::strerror(errno);
            return false;
        }
        if (flock(opened, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(opened);
            message = error == EWOULDBLOCK
                          ? "The output folder " + folder +
                                " is in use by another Mavrel run; wait for it to end, or choose "
                                "another folder."
                          : "Cannot lock the output folder " + folder + ": " + std::strerror(error);
            return false;
        }
        // The lock counts only on the file that still has the name: the run before us may have
        // removed it between our open and our lock.
        struct stat held
        {
        };
        struct stat named
        {
        };
        if (fstat(opened, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            fd = opened;
            guard = CTempCleanup(path);
            return true;
        }
        close(opened);
    }
    message = "Cannot lock the output folder " + folder + ": it keeps changing";
    return false;
}
