/*
 * Hashes files on worker threads while a single feeder hands their bytes over. The feeder copies
 * bytes into pooled blocks and queues pieces, each a file's bytes within one block, on the lane
 * chosen at Begin. Each lane's thread hashes its queue in order with one CSha256, and a file's
 * pieces stay on one lane, never interleaved with another file's, so the digest state carries
 * across them. A block is held by the feeder and by each queued piece in it, and returns to the
 * pool when the last holder lets go. Per file the feeder calls Begin, Add, then End or Drop;
 * afterwards it calls Wait, then Digest.
 */
#include "platform/common/CStreamHasher.h"

#include "platform/common/CHashWorkers.h"
#include "platform/common/CSha256.h"

#include <algorithm>
#include <cstring>
#include <pthread.h>

CStreamHasher::CStreamHasher(size_t files, unsigned threadCount, size_t blockCount)
    : lanes(std::max(1u, threadCount)), digests(files), generations(files, 0)
{
    // The default is four blocks per lane: 3 threads get 12 blocks of 256 KiB, 3 MiB in all.
    const size_t count = blockCount > 0 ? blockCount : lanes.size() * 4;
    blocks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        blocks.emplace_back(new uint8_t[kBlockBytes]);
        freeBlocks.push_back(i);
    }
    holders.assign(count, 0);
    threads.reserve(lanes.size());
    try {
        for (size_t i = 0; i < lanes.size(); ++i) {
            threads.emplace_back([this, i] { Run(i); });
            pthread_setname_np(threads.back().native_handle(), kHashThreadName);
        }
    } catch (...) {
        Stop();
        for (std::thread& thread : threads) {
            thread.join();
        }
        throw;
    }
}

CStreamHasher::~CStreamHasher()
{
    Stop();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void CStreamHasher::Stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so a waiter between testing its predicate and sleeping cannot miss
        // the notify.
        stopped = true;
    }
    blockFree.notify_all();
    idle.notify_all();
    for (SLane& each : lanes) {
        each.ready.notify_all();
    }
}

void CStreamHasher::WakeAll()
{
    for (SLane& each : lanes) {
        each.ready.notify_one();
    }
}

void CStreamHasher::Release(size_t index)
{
    if (--holders[index] == 0) {
        freeBlocks.push_back(index);
    }
}

void CStreamHasher::Begin(size_t index)
{
    // An unfinished previous file is dropped here so it can get no digest.
    Drop();
    if (index >= digests.size()) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex);
    // Queued pieces of an earlier run of this index keep the old generation, so Run does not store
    // their digest. For example, Begin(5), End, then Begin(5) again moves 1 to 2, and the old
    // piece's digest is discarded.
    ++generations[index];
    digests[index].clear();
    // The lane with the least still to hash, so files spread over the threads.
    lane = 0;
    for (size_t i = 1; i < lanes.size(); ++i) {
        if (lanes[i].queuedBytes < lanes[lane].queuedBytes) {
            lane = i;
        }
    }
    file = index;
    first = true;
}

bool CStreamHasher::Add(const uint8_t* data, size_t bytes)
{
    while (bytes > 0) {
        if (file == SIZE_MAX) {
            return !stopped.load();
        }
        if (block == SIZE_MAX) {
            std::unique_lock<std::mutex> lock(mutex);
            if (freeBlocks.empty()) {
                // Blocks may be held by bytes queued without a wake.
                WakeAll();
            }
            blockFree.wait(lock, [this] { return stopped || !freeBlocks.empty(); });
            if (stopped) {
                return false;
            }
            block = freeBlocks.back();
            freeBlocks.pop_back();
            holders[block] = 1;
            filled = 0;
            start = 0;
        }
        // With 200 KiB filled and 100 KiB given, 56 KiB completes the block, which is pushed, and
        // the next loop takes a fresh block for the other 44 KiB.
        const size_t take = std::min(bytes, kBlockBytes - filled);
        std::memcpy(blocks[block].get() + filled, data, take);
        filled += take;
        data += take;
        bytes -= take;
        if (filled == kBlockBytes) {
            Push(false, false);
        }
    }
    return !stopped.load();
}

void CStreamHasher::Push(bool last, bool keep)
{
    // A file with no bytes still sends a piece, so Begin then End yields the digest of empty
    // input.
    const bool hasBytes = block != SIZE_MAX && filled > start;
    SPiece piece;
    piece.block = hasBytes ? block : SIZE_MAX;
    piece.offset = start;
    piece.bytes = hasBytes ? filled - start : 0;
    piece.file = file;
    piece.first = first;
    piece.last = last;
    piece.keep = keep;
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        piece.generation = generations[file];
        if (!stopped) {
            if (hasBytes) {
                ++holders[block];
            }
            lanes[lane].pieces.push_back(piece);
            lanes[lane].queuedBytes += piece.bytes;
            ++piecesOut;
            // A lane is woken only once a block's worth is queued on it; smaller queues wait for a
            // later push or WakeAll.
            wake = lanes[lane].queuedBytes >= kBlockBytes;
        }
        // A full block goes; one with room left takes the next file's bytes too.
        if (block != SIZE_MAX && (filled == kBlockBytes || stopped)) {
            Release(block);
            block = SIZE_MAX;
            filled = 0;
        }
    }
    if (wake) {
        lanes[lane].ready.notify_one();
    }
    // Bytes below start are never written again while the block is held, so lanes read them
    // without the lock while the feeder fills the rest.
    start = filled;
    first = false;
}

void CStreamHasher::End()
{
    if (file == SIZE_MAX) {
        return;
    }
    Push(true, true);
    file = SIZE_MAX;
}

void CStreamHasher::Drop()
{
    if (file == SIZE_MAX) {
        return;
    }
    if (first) {
        // Nothing of it went out: its bytes are taken back from the block, unhashed.
        filled = start;
        file = SIZE_MAX;
        return;
    }
    // Some of its pieces are already queued, so the lane still ends the digest, and keep false
    // discards it.
    Push(true, false);
    file = SIZE_MAX;
}

bool CStreamHasher::Wait()
{
    Drop();
    WakeAll();
    std::unique_lock<std::mutex> lock(mutex);
    idle.wait(lock, [this] { return stopped || piecesOut == 0; });
    return !stopped;
}

std::string CStreamHasher::Digest(size_t index) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return index < digests.size() ? digests[index] : std::string();
}

void CStreamHasher::Run(size_t index)
{
    SLane& own = lanes[index];
    CSha256 sha;
    for (;;) {
        SPiece piece;
        {
            std::unique_lock<std::mutex> lock(mutex);
            own.ready.wait(lock, [&] { return stopped || !own.pieces.empty(); });
            if (stopped) {
                return;
            }
            // The piece stays queued while it is hashed, so its bytes still count in queuedBytes
            // for Begin and its block keeps its holder.
            piece = own.pieces.front();
        }
        if (piece.first) {
            sha.Reset();
        }
        if (piece.block != SIZE_MAX) {
            sha.Update(blocks[piece.block].get() + piece.offset, piece.bytes);
        }
        std::string digest;
        if (piece.last) {
            digest = sha.FinishHex();
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            own.pieces.pop_front();
            own.queuedBytes -= piece.bytes;
            if (piece.block != SIZE_MAX) {
                Release(piece.block);
            }
            if (piece.keep && piece.generation == generations[piece.file]) {
                digests[piece.file] = std::move(digest);
            }
            --piecesOut;
        }
        blockFree.notify_one();
        idle.notify_all();
    }
}
