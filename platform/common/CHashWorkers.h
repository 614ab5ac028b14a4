#pragma once

#include "platform/common/CSha256.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// How many files are hashed at once: one per core. A file's digest is one sequence, so only
// different files go in parallel.
unsigned HashThreadCount();

// What the hashing threads are called (in `top -H`, a debugger, /proc/PID/task/*/comm).
inline constexpr const char* kHashThreadName = "hashing";

// Works through items 0..count-1 on threads of its own, each thread taking the next item in
// order with a hasher of its own. `work` returns false to have no further item taken (a
// failure): every item before it was taken already, so each of those still ends.
class CHashWorkers
{
public:
    using Work = std::function<bool(size_t index, CFileHasher& hasher)>;

    CHashWorkers(size_t count, unsigned threads, Work work);
    // Stops taking items and waits for the ones under way.
    ~CHashWorkers();
    CHashWorkers(const CHashWorkers&) = delete;
    CHashWorkers& operator=(const CHashWorkers&) = delete;

    // No item is taken after this; the ones under way end as `work` lets them.
    void Stop() { stop = true; }
    // Whether every thread has ended.
    bool Finished() const { return running.load() == 0; }
    // Waits until every thread has ended.
    void Join();

private:
    void Run();

    const size_t count;
    const Work work;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<unsigned> running{0};
    std::vector<std::thread> threads;
};
