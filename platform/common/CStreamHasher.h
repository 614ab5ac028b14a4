#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Hashes the files of one stream on threads of its own while the stream goes on: the caller
// hands each file's bytes over in order, they are copied into blocks of a fixed pool, and each
// file is hashed whole by one thread, so several files are hashed at once. When every block is
// in use the caller waits for one, so memory stays bounded. Only one thread feeds it.
class CStreamHasher
{
public:
    // Small enough to be hashed from the cache it was copied through.
    static constexpr size_t kBlockBytes = size_t{256} << 10;

    // Digests for files 0..files-1, on `threads` threads with `blocks` blocks (0: four per
    // thread: few enough that the blocks in flight stay in the caches, where the copy and the
    // hash both run faster than a feeder that never waits on a larger pool).
    CStreamHasher(size_t files, unsigned threads, size_t blocks = 0);
    // Stops; the threads end after the block each is hashing.
    ~CStreamHasher();
    CStreamHasher(const CStreamHasher&) = delete;
    CStreamHasher& operator=(const CStreamHasher&) = delete;

    // File `index` starts; a digest it had is forgotten, and a file begun before and not ended
    // gets none.
    void Begin(size_t index);
    // The next bytes of the file begun last. False once stopped (nothing is taken then).
    bool Add(const uint8_t* data, size_t bytes);
    // The file begun last is whole: its digest follows once its bytes are hashed.
    void End();
    // The file begun last stays without a digest (its bytes stopped following on).
    void Drop();
    // Waits until every file ended is hashed (a file begun and not ended gets no digest).
    // False when stopped before.
    bool Wait();
    // After Wait: the digest of file `index` as 64 hex digits, empty when it was not ended.
    std::string Digest(size_t index) const;
    // Ends the work at once: waits end, bytes still queued are not hashed. Any thread may call it.
    void Stop();

private:
    struct SPiece
    {
        size_t block = 0;  // SIZE_MAX: no bytes
        size_t offset = 0; // in the block
        size_t bytes = 0;
        size_t file = 0;
        uint64_t generation = 0;
        bool first = false;
        bool last = false;
        bool keep = false; // with last: store the digest
    };
    struct SLane
    {
        std::deque<SPiece> pieces;
        uint64_t queuedBytes = 0;
        std::condition_variable ready;
    };

    void Run(size_t lane);
    // Hands the file's bytes in the block being filled to its lane (with the flags given).
    void Push(bool last, bool keep);
    // One holder (the feeder or a queued piece) less; the block is free with none. Under the
    // mutex.
    void Release(size_t index);
    // Wakes every lane, so bytes queued without a wake are hashed.
    void WakeAll();

    mutable std::mutex mutex;
    std::condition_variable blockFree;
    std::condition_variable idle;     // a lane emptied
    std::atomic<bool> stopped{false}; // written under the mutex
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::vector<size_t> freeBlocks;
    std::vector<uint32_t> holders; // per block
    std::vector<SLane> lanes;
    size_t piecesOut = 0; // pushed and not yet hashed
    std::vector<std::string> digests;
    std::vector<uint64_t> generations;

    // The feeder's own state.
    size_t file = SIZE_MAX;
    size_t lane = 0;
    size_t block = SIZE_MAX;
    size_t filled = 0;
    size_t start = 0; // where the file's bytes not yet handed over begin in the block
    bool first = false;

    std::vector<std::thread> threads;
};
