/*
 * Starts worker threads, never more than requested and never more than there are items, each
 * running Run. Run claims the next index from a shared atomic counter and hands it to `work` with
 * a CFileHasher of its own, until the items run out or the shared stop flag is set. Any thread
 * whose `work` returns false sets that flag for all of them. `running` counts the threads still in
 * Run, and the destructor sets the flag and then joins them.
 */
#include "platform/common/CHashWorkers.h"

#include <algorithm>
#include <pthread.h>

unsigned HashThreadCount()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

CHashWorkers::CHashWorkers(size_t itemCount, unsigned threadCount, Work itemWork)
    : count(itemCount), work(std::move(itemWork))
{
    // Clamps the thread count to between 1 and the item count (at least 1). For example, asking
    // for 8 threads with 3 items starts 3, and 0 items still starts 1, which finds no item and
    // ends.
    const auto wanted = static_cast<unsigned>(
        std::min<size_t>(std::max(1u, threadCount), std::max<size_t>(count, 1)));
    running = wanted;
    threads.reserve(wanted);
    for (unsigned i = 0; i < wanted; ++i) {
        try {
            threads.emplace_back([this] { Run(); });
            pthread_setname_np(threads.back().native_handle(), kHashThreadName);
        } catch (const std::system_error&) {
            // Fewer threads than asked still do every item; none at all does it here.
            running -= wanted - i;
            if (i == 0) {
                // Here Run is executed on the constructor's own thread, so every item is done
                // before the constructor returns; `running` is set to 1 first so that Run's
                // decrement leaves it at 0.
                running = 1;
                Run();
            }
            break;
        }
    }
}

CHashWorkers::~CHashWorkers()
{
    Stop();
    Join();
}

void CHashWorkers::Join()
{
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void CHashWorkers::Run()
{
    CFileHasher hasher;
    while (!stop) {
        const size_t index = next.fetch_add(1);
        if (index >= count) {
            break;
        }
        if (!work(index, hasher)) {
            stop = true;
        }
    }
    --running;
}
