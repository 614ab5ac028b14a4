/*
 * Counts this process's threads whose /proc/self/task/<id>/comm equals kHashThreadName plus the
 * trailing newline; yields 0 when the task folder cannot be opened.
 */
#include "tests/support/HashingThreads.h"

#include "platform/common/CHashWorkers.h"
#include "tests/support/FileBytes.h"

#include <dirent.h>
#include <string>

size_t HashingThreads()
{
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.' &&
                ReadFile("/proc/self/task/" + std::string(entry->d_name) + "/comm") ==
                    std::string(kHashThreadName) + "\n") {
                ++count;
            }
        }
        closedir(tasks);
    }
    return count;
}
