#include "platform/common/CStreamHasher.h"

#include "platform/common/CHashWorkers.h"
#include "platform/common/CSha256.h"

#include <algorithm>
#include <cstring>
#include <pthread.h>

CStreamHasher::CStreamHasher(size_t files, unsigned threadCount, size_t blockCount)
    : lanes(std::max(1u, threadCount)), digests(files), generations(files, 0)
{
    const size_t count = blockCount > 0 ? blockCount : lanes.size() * 16 + 4;
    blocks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        blocks.emplace_back(new uint8_t[kBlockBytes]);
        freeBlocks.push_back(i);
    }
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
        stopped = true;
    }
    blockFree.notify_all();
    idle.notify_all();
    for (SLane& each : lanes) {
        each.ready.notify_all();
    }
}

void CStreamHasher::Begin(size_t index)
{
    Drop();
    if (index >= digests.size()) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex);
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
            blockFree.wait(lock, [this] { return stopped || !freeBlocks.empty(); });
            if (stopped) {
                return false;
            }
            block = freeBlocks.back();
            freeBlocks.pop_back();
            filled = 0;
        }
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
    SPiece piece;
    piece.block = block;
    piece.bytes = block == SIZE_MAX ? 0 : filled;
    piece.file = file;
    piece.first = first;
    piece.last = last;
    piece.keep = keep;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        piece.generation = generations[file];
        if (stopped) {
            if (block != SIZE_MAX) {
                freeBlocks.push_back(block);
            }
        } else {
            lanes[lane].pieces.push_back(piece);
            lanes[lane].queuedBytes += piece.bytes;
            ++piecesOut;
        }
    }
    lanes[lane].ready.notify_one();
    block = SIZE_MAX;
    filled = 0;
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
        // Nothing of it went out: its block goes back unhashed.
        if (block != SIZE_MAX) {
            const std::lock_guard<std::mutex> lock(mutex);
            freeBlocks.push_back(block);
        }
        block = SIZE_MAX;
        file = SIZE_MAX;
        return;
    }
    Push(true, false);
    file = SIZE_MAX;
}

bool CStreamHasher::Wait()
{
    Drop();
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
            piece = own.pieces.front();
        }
        if (piece.first) {
            sha.Reset();
        }
        if (piece.block != SIZE_MAX) {
            sha.Update(blocks[piece.block].get(), piece.bytes);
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
                freeBlocks.push_back(piece.block);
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
