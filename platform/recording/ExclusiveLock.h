#pragma once

#include <cstdint>
#include <string>

// Exclusive access to one recorder as a lock file that holds the holder's client name, so
// "who holds it" can be answered (libburn's own O_EXCL grab cannot tell). The files live in
// $KORVEX_LOCK_DIR, else $XDG_RUNTIME_DIR/korvex-locks, else /tmp/korvex-locks-UID.
class CExclusiveLock
{
public:
    CExclusiveLock() = default;
    ~CExclusiveLock();
    CExclusiveLock(const CExclusiveLock&) = delete;
    CExclusiveLock& operator=(const CExclusiveLock&) = delete;

    // kRecExclusiveHeld when another holder (in this process or another) has it.
    int32_t Acquire(const std::string& recorderId, const std::string& clientName);
    void Release();
    bool IsHeld() const { return fd >= 0; }

    // The current holder's client name, "" when nobody holds the recorder.
    static int32_t QueryOwner(const std::string& recorderId, std::string* owner);

private:
    int fd = -1;
    std::string path;
};
