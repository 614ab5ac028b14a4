#include "platform/recording/ExclusiveLock.h"

#include "platform/recording/RecordingResult.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder of the lock files; `ours` is false when the user named it (KORVEX_LOCK_DIR).
std::string LockFolder(bool* ours = nullptr)
{
    if (ours) {
        *ours = false;
    }
    if (const char* folder = std::getenv("KORVEX_LOCK_DIR"); folder && *folder) {
        return folder;
    }
    if (ours) {
        *ours = true;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return std::string(runtime) + "/korvex-locks";
    }
    return "/tmp/korvex-locks-" + std::to_string(getuid());
}

// A folder of our own naming may sit in /tmp, where anyone could have made it first and
// planted links in it: use it only when it is a real folder of ours that nobody else can
// write to.
bool IsPrivateFolder(const std::string& folder)
{
    struct stat info;
    return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string LockPath(const std::string& recorderId)
{
    std::string name;
    for (char c : recorderId) {
        name += (c == '/' || c == ':') ? '_' : c;
    }
    // An image file's id holds its whole path, which can outgrow a file name: keep the start
    // for people and tell long ids apart by a hash of the whole id.
    constexpr size_t kLongestName = 200;
    if (name.size() > kLongestName) {
        uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a: the same in every build
        for (unsigned char c : recorderId) {
            hash = (hash ^ c) * 0x100000001b3ull;
        }
        char hex[17];
        std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(hash));
        name = name.substr(0, kLongestName - 17) + "-" + hex;
    }
    return LockFolder() + "/" + name + ".lock";
}

} // namespace

CExclusiveLock::~CExclusiveLock()
{
    Release();
}

int32_t CExclusiveLock::Acquire(const std::string& recorderId, const std::string& clientName)
{
    if (fd >= 0) {
        return kRecOk;
    }
    bool ours = false;
    std::string folder = LockFolder(&ours);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return kRecLockFailed;
    }
    if (ours && !IsPrivateFolder(folder)) {
        return kRecLockFailed;
    }
    const std::string lockPath = LockPath(recorderId);
    int file = -1;
    // A release removes the file: a lock taken on a file that was removed meanwhile holds
    // nothing, so it is taken again on the file that now has the name.
    for (int attempt = 0;; ++attempt) {
        // Never through a link: the file is emptied and written below.
        file = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (file < 0) {
            return kRecLockFailed;
        }
        if (flock(file, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(file);
            return error == EWOULDBLOCK ? kRecExclusiveHeld : kRecLockFailed;
        }
        struct stat opened;
        struct stat named;
        if (fstat(file, &opened) == 0 && lstat(lockPath.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            break;
        }
        close(file);
        if (attempt == 8) {
            return kRecLockFailed;
        }
    }
    if (ftruncate(file, 0) != 0 || write(file, clientName.data(), clientName.size()) !=
                                       static_cast<ssize_t>(clientName.size())) {
        close(file);
        return kRecLockFailed;
    }
    fd = file;
    path = lockPath;
    return kRecOk;
}

void CExclusiveLock::Release()
{
    if (fd < 0) {
        return;
    }
    // Removed while still locked, so no lock files pile up and a reader never sees a stale
    // name after the release.
    unlink(path.c_str());
    close(fd);
    fd = -1;
}

int32_t CExclusiveLock::QueryOwner(const std::string& recorderId, std::string* owner)
{
    owner->clear();
    int file = open(LockPath(recorderId).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0) {
        return errno == ENOENT ? kRecOk : kRecLockFailed;
    }
    if (flock(file, LOCK_SH | LOCK_NB) == 0) {
        close(file); // nobody holds it
        return kRecOk;
    }
    char text[256];
    ssize_t count = read(file, text, sizeof(text));
    close(file);
    if (count > 0) {
        owner->assign(text, static_cast<size_t>(count));
    }
    return kRecOk;
}
