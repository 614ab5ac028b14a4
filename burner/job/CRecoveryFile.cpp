/*
 * Runs the recovery encoder on a worker thread, fed through a queue bounded by byte count.
 * AddSectors copies each batch into the queue under the lock and wakes the worker. Encode pops
 * batches and runs the encoder outside the lock. ReadAt waits until the queue is empty and no
 * batch is in hand before reading the encoder's output. Start must come first, since AddSectors
 * and ReadAt refuse without an encoder. The encoder's first error is kept in `failure`, and every
 * later AddSectors or ReadAt reports it.
 */
#include "burner/job/CRecoveryFile.h"

#include "platform/fsimage/FsImageResult.h"
#include "platform/recovery/RecoveryCode.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace {

// Enough to ride out a slow moment of either side; the burn's own buffers are larger.
constexpr size_t kQueueLimitBytes = size_t{64} << 20;

} // namespace

CRecoveryFile::CRecoveryFile(int sharePercent) : percent(sharePercent) {}

CRecoveryFile::~CRecoveryFile()
{
    // The destructor body runs before any member is destroyed, so the worker has ended before the
    // encoder, queue and lock it uses go away; a still joinable std::thread would terminate the
    // program.
    Stop();
}

void CRecoveryFile::Stop()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Setting the flag under the lock means a waiter cannot test its predicate, miss this
        // change and then sleep through the notify.
        closing = true;
    }
    changed.notify_all();
    // Without a successful Start there is no thread, and Stop only sets the flag.
    if (worker.joinable()) {
        worker.join();
    }
}

uint64_t CRecoveryFile::PlanSectors(uint64_t otherSectors)
{
    return RecoverySectors(otherSectors, percent);
}

int32_t CRecoveryFile::Start(uint64_t imageSectors, uint64_t firstSector, std::string* errorText)
{
    try {
        encoder = std::make_unique<CRecoveryEncoder>(imageSectors, firstSector, percent);
        worker = std::thread([this] { Encode(); });
    } catch (const std::bad_alloc&) {
        *errorText = "no memory for the recovery data";
        return kFsImageOutOfMemory;
    } catch (const std::system_error&) {
        *errorText = "no thread for the recovery data";
        return kFsImageOutOfMemory;
    }
    return kFsImageOk;
}

void CRecoveryFile::Encode()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        // The predicate tests closing first, so batches still queued at Stop are dropped
        // unencoded.
        changed.wait(guard, [this] { return closing || !queue.empty(); });
        if (closing) {
            return; // what is left is not wanted any more
        }
        SBatch batch = std::move(queue.front());
        queue.pop_front();
        // The batch has left the queue but is not yet in the code; this flag keeps ReadAt from
        // taking an empty queue as finished.
        encoding = true;
        guard.unlock();
        // Once a failure is recorded, batches are still popped without encoding, so queuedBytes
        // falls and waiters in AddSectors and ReadAt are woken.
        const int32_t code = failure.empty()
                                 ? encoder->AddSectors(batch.firstSector, batch.data.data(),
                                                       batch.data.size() / kRecoverySectorBytes)
                                 : 0;
        guard.lock();
        if (code < 0 && failure.empty()) {
            failure = encoder->GetError();
        }
        queuedBytes -= batch.data.size();
        encoding = false;
        // This wakes both AddSectors waiting for room and ReadAt waiting for the queue to drain.
        changed.notify_all();
    }
}

int32_t CRecoveryFile::AddSectors(uint64_t firstSector, const uint8_t* data, size_t sectorCount,
                                  std::string* errorText)
{
    if (!encoder) {
        *errorText = "the image was not laid out";
        return kFsImageInvalidArgument;
    }
    const size_t bytes = sectorCount * kRecoverySectorBytes;
    std::unique_lock<std::mutex> guard(lock);
    // An empty queue takes any batch, so one larger than the limit cannot wait forever. With 60
    // MiB queued, an 8 MiB batch waits until 56 MiB or less is queued.
    changed.wait(guard, [&] {
        return !failure.empty() || queue.empty() || queuedBytes + bytes <= kQueueLimitBytes;
    });
    if (!failure.empty()) {
        *errorText = failure;
        return kFsImageInvalidArgument;
    }
    try {
        // The sectors are copied, so the caller's buffer is free once this returns.
        queue.push_back(SBatch{firstSector, std::vector<uint8_t>(data, data + bytes)});
    } catch (const std::bad_alloc&) {
        *errorText = "no memory for the recovery data";
        return kFsImageOutOfMemory;
    }
    // The count grows only after the push succeeded, so a refused batch leaves it matching the
    // queue.
    queuedBytes += bytes;
    guard.unlock();
    changed.notify_all();
    return kFsImageOk;
}

int32_t CRecoveryFile::ReadAt(uint64_t offset, uint8_t* buffer, uint32_t bytes,
                              std::string* errorText)
{
    if (!encoder) {
        *errorText = "the image was not laid out";
        return kFsImageInvalidArgument;
    }
    {
        // Every sector handed over is in the code before its first byte is read.
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return queue.empty() && !encoding; });
        if (!failure.empty()) {
            *errorText = failure;
            return kFsImageReadFailed;
        }
    }
    // The encoder is read outside the lock, after the worker has finished every batch handed over
    // so far.
    if (encoder->ReadAt(offset, buffer, bytes) < 0) {
        *errorText = encoder->GetError();
        return kFsImageReadFailed;
    }
    return kFsImageOk;
}

std::string RecoveryFileName(const std::string& label)
{
    // An empty label gives "DISC.recovery", and "a/b" gives "a_b.recovery".
    std::string name = label.empty() ? std::string("DISC") : label;
    // A label is no path: a '/' in it would put the file in a folder.
    std::replace(name.begin(), name.end(), '/', '_');
    return name + ".recovery";
}
