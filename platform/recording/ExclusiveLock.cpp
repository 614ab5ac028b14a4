#include "platform/recording/ExclusiveLock.h"

#include "platform/recording/RecordingResult.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string LockFolder()
{
    if (const char* folder = std::getenv("KORVEX_LOCK_DIR"); folder && *folder)
        return folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/korvex-locks";
    return "/tmp/korvex-locks-" + std::to_string(getuid());
}

std::string LockPath(const std::string& recorderId)
{
    std::string name;
    for (char c : recorderId)
        name += (c == '/' || c == ':') ? '_' : c;
    return LockFolder() + "/" + name + ".lock";
}

} // namespace

CExclusiveLock::~CExclusiveLock()
{
    Release();
}

int32_t CExclusiveLock::Acquire(const std::string& recorderId, const std::string& clientName)
{
    if (fd >= 0)
        return kRecOk;
    std::string folder = LockFolder();
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return kRecLockFailed;
    int file = open(LockPath(recorderId).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0)
        return kRecLockFailed;
    if (flock(file, LOCK_EX | LOCK_NB) != 0) {
        close(file);
        return errno == EWOULDBLOCK ? kRecExclusiveHeld : kRecLockFailed;
    }
    if (ftruncate(file, 0) != 0 || write(file, clientName.data(), clientName.size()) !=
                                       static_cast<ssize_t>(clientName.size())) {
        close(file);
        return kRecLockFailed;
    }
    fd = file;
    return kRecOk;
}

void CExclusiveLock::Release()
{
    if (fd < 0)
        return;
    // Emptied before unlocking, so a reader never sees a stale name after the release.
    if (ftruncate(fd, 0) != 0) {
    }
    close(fd);
    fd = -1;
}

int32_t CExclusiveLock::QueryOwner(const std::string& recorderId, std::string* owner)
{
    owner->clear();
    int file = open(LockPath(recorderId).c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return errno == ENOENT ? kRecOk : kRecLockFailed;
    if (flock(file, LOCK_SH | LOCK_NB) == 0) {
        close(file); // nobody holds it
        return kRecOk;
    }
    char text[256];
    ssize_t count = read(file, text, sizeof(text));
    close(file);
    if (count > 0)
        owner->assign(text, static_cast<size_t>(count));
    return kRecOk;
}
