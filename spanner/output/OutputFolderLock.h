#pragma once

#include "platform/common/TempCleanup.h"

#include <string>

// A run's hold on its output folder: an exclusive lock on `.mavrel.lock` in it, kept while the
// run writes, so that a second run into the same folder is refused instead of mixing its files
// with ours. The holder removes the file when it lets go; a process that ends holds nothing.
class COutputFolderLock
{
public:
    inline static constexpr const char* kLockName = ".mavrel.lock";

    COutputFolderLock() = default;
    ~COutputFolderLock();
    COutputFolderLock(const COutputFolderLock&) = delete;
    COutputFolderLock& operator=(const COutputFolderLock&) = delete;

    // Takes `folder` (with its closing '/'); false with the message to show when another run
    // holds it or the lock cannot be made.
    bool Take(const std::string& folder, std::string& message);
    bool Held() const { return fd >= 0; }
    void Release();

private:
    std::string path;
    int fd = -1;
    CTempCleanup guard; // an end signal takes the file too
};
