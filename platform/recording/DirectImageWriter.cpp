#include "platform/recording/DirectImageWriter.h"

#include "platform/recording/ChunkHash.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kSectorBytes = 2048;
constexpr auto kEventInterval = std::chrono::milliseconds(100);
// Stream reads between two looks at the clock and the cancel flag.
constexpr uint32_t kReadPiece = uint32_t{1} << 20;
constexpr size_t kVerifyBytes = size_t{4} << 20;
// Reads in flight while the image is read back.
constexpr int kVerifyReaders = 4;
// Memory, offsets and lengths of writes that bypass the page cache are multiples of this.
constexpr size_t kDirectAlign = 4096;
// libburn's code for a write the host refused; a full disk reads the same on both roads.
constexpr int kLibburnWriteFailed = 0x20148;

int32_t Seconds(Clock::duration span)
{
    return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

uint64_t RoundUpToSector(uint64_t bytes)
{
    return (bytes + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
}

// Turns O_DIRECT on or off for `fd`; true when it is on afterwards. Should clearing fail, an
// unaligned transfer fails loudly rather than slipping through.
bool SetDirectIo(int fd, bool on)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    const int wanted = on ? (flags | O_DIRECT) : (flags & ~O_DIRECT);
    const bool set = wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
    return on && set;
}

// Gives the file back to the page cache's rules on every way out.
struct SBufferedAgain
{
    int fd;
    ~SBufferedAgain() { SetDirectIo(fd, false); }
};

struct SFreeBytes
{
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};

struct SSlot
{
    std::unique_ptr<uint8_t[], SFreeBytes> bytes;
    size_t capacity = 0;
    size_t used = 0;
    uint64_t offset = 0;
};

// One write: the calling thread reads the stream into free slots and reports; the writer
// thread writes full slots in order and hands them back.
class CDirectRun
{
public:
    CDirectRun(int file, uint64_t bytes, size_t slotBytes, int slotCount, CChunkHasher* chunkHasher,
               IWriteProgressSink& progressSink, const std::atomic<bool>& cancelFlag)
        : fd(file), size(bytes),
          sectors(static_cast<int32_t>(RoundUpToSector(bytes) / kSectorBytes)), hasher(chunkHasher),
          sink(progressSink), cancel(cancelFlag), slots(slotCount)
    {
        for (int index = 0; index < slotCount; ++index) {
            slots[index].bytes.reset(
                static_cast<uint8_t*>(std::aligned_alloc(kDirectAlign, slotBytes)));
            if (!slots[index].bytes) {
                throw std::bad_alloc();
            }
            slots[index].capacity = slotBytes;
            freeSlots.push_back(index);
        }
        ringBytes =
            static_cast<int32_t>(std::min<uint64_t>(uint64_t{slotBytes} * slotCount, INT_MAX));
        progress.sectorCount = sectors;
    }

    ~CDirectRun()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        changed.notify_all();
        if (writer.joinable()) {
            writer.join();
        }
        SetDirect(false);
    }

    CDirectRun(const CDirectRun&) = delete;
    CDirectRun& operator=(const CDirectRun&) = delete;

    // Shows `action`; false once the caller has cancelled.
    bool Report(int32_t action)
    {
        progress.action = action;
        sink.OnWriteProgress(progress);
        return !cancel.load();
    }

    // Everything read and written; the file is not yet flushed.
    int32_t Run(IRecordingStream& stream)
    {
        start = Clock::now();
        lastEvent = start;
        SetDirect(true);
        writer = std::thread([this] { WriterLoop(); });
        while (delivered < size) {
            int index = -1;
            int32_t result = TakeFreeSlot(&index);
            if (result >= 0) {
                result = Fill(stream, slots[index]);
            }
            if (result < 0) {
                return result;
            }
            // Hashed here, not after the write: the disk would wait idle while the writer
            // hashed.
            if (hasher) {
                hasher->Add(slots[index].bytes.get(), slots[index].used);
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                fullSlots.push_back(index);
            }
            changed.notify_all();
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            readerDone = true;
        }
        changed.notify_all();
        return WaitForWriter();
    }

    // The one event that shows the whole image written, then the flush.
    bool ReportWholeWrite()
    {
        progress.lastWrittenLba = sectors;
        progress.lastReadLba = sectors;
        progress.remainingTime = 0;
        progress.elapsedTime = Seconds(Clock::now() - start);
        progress.totalTime = progress.elapsedTime;
        progress.usedSystemBuffer = 0;
        progress.freeSystemBuffer = ringBytes;
        progress.totalSystemBuffer = ringBytes;
        return Report(kActionWriting) && Report(kActionFinalizing);
    }

    WriteProgress progress;

private:
    // Waits for an empty slot, reporting meanwhile.
    int32_t TakeFreeSlot(int* index)
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait_for(guard, kEventInterval,
                                 [&] { return !freeSlots.empty() || failure < 0; });
                if (failure < 0) {
                    return failure;
                }
                if (!freeSlots.empty()) {
                    *index = freeSlots.front();
                    freeSlots.pop_front();
                    return kRecOk;
                }
            }
            if (!ReportIfDue()) {
                return kRecCancelled;
            }
        }
    }

    // Fills `slot` from the stream, up to its size or the stream's end.
    int32_t Fill(IRecordingStream& stream, SSlot& slot)
    {
        slot.used = 0;
        slot.offset = delivered;
        while (slot.used < slot.capacity && delivered < size) {
            if (!ReportIfDue()) {
                return kRecCancelled;
            }
            const uint64_t left = size - delivered;
            // Streams are asked for whole sectors, the last one too.
            const auto ask = static_cast<uint32_t>(
                std::min<uint64_t>({slot.capacity - slot.used, kReadPiece, RoundUpToSector(left)}));
            uint32_t got = 0;
            // The last sector's bytes end the stream: it is not asked again.
            while (got < ask && got < left) {
                uint32_t count = 0;
                const int32_t result =
                    stream.Read(slot.bytes.get() + slot.used + got, ask - got, &count);
                if (result < 0) {
                    return result;
                }
                if (count == 0) {
                    break;
                }
                got += count;
            }
            const uint64_t kept = std::min<uint64_t>(got, left);
            slot.used += kept;
            delivered += kept;
            if (got < ask) {
                // A stream that ends before its size would leave an image that looks whole.
                return delivered < size ? kRecStreamShort : kRecOk;
            }
        }
        return kRecOk;
    }

    // Waits for the writer to write what was handed over, reporting meanwhile.
    int32_t WaitForWriter()
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait_for(guard, kEventInterval, [&] { return writerDone; });
                if (writerDone) {
                    break;
                }
            }
            if (!ReportIfDue()) {
                return kRecCancelled;
            }
        }
        writer.join();
        SetDirect(false); // the read-back reads through the page cache's rules
        return failure;
    }

    // Reports where the write stands at most once per interval; false once cancelled.
    bool ReportIfDue()
    {
        const Clock::time_point now = Clock::now();
        if (now - lastEvent < kEventInterval) {
            return !cancel.load();
        }
        lastEvent = now;
        const uint64_t done = written.load();
        // 100 % is shown once, by the event that ends the write.
        if (done >= size) {
            return !cancel.load();
        }
        const auto doneSectors = static_cast<int32_t>(done / kSectorBytes);
        const Clock::duration elapsed = now - start;
        progress.elapsedTime = Seconds(elapsed);
        if (doneSectors > 0) {
            const double perSector = std::chrono::duration<double>(elapsed).count() / doneSectors;
            progress.remainingTime =
                static_cast<int32_t>(std::lround(perSector * (sectors - doneSectors)));
        }
        progress.totalTime = progress.elapsedTime + progress.remainingTime;
        progress.startLba = 0;
        progress.lastWrittenLba = doneSectors;
        progress.lastReadLba = static_cast<int32_t>(delivered / kSectorBytes);
        progress.totalSystemBuffer = ringBytes;
        progress.usedSystemBuffer = static_cast<int32_t>(
            std::min<uint64_t>(delivered - done, static_cast<uint64_t>(ringBytes)));
        progress.freeSystemBuffer = ringBytes - progress.usedSystemBuffer;
        return Report(kActionWriting);
    }

    void WriterLoop()
    {
        for (;;) {
            int index = -1;
            {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [&] { return stop || readerDone || !fullSlots.empty(); });
                if (stop || fullSlots.empty()) {
                    writerDone = true;
                    break;
                }
                index = fullSlots.front();
                fullSlots.pop_front();
            }
            const int32_t result = cancel.load() ? kRecCancelled : WriteSlot(slots[index]);
            std::lock_guard<std::mutex> guard(lock);
            if (result < 0) {
                failure = result;
                writerDone = true;
                break;
            }
            freeSlots.push_back(index);
            changed.notify_all();
        }
        changed.notify_all();
    }

    int32_t WriteSlot(const SSlot& slot)
    {
        const uint8_t* data = slot.bytes.get();
        size_t left = slot.used;
        uint64_t at = slot.offset;
        while (left > 0) {
            size_t part = direct ? left / kDirectAlign * kDirectAlign : left;
            if (part == 0) {
                // The image's last bytes are less than a page: through the page cache.
                SetDirect(false);
                part = left;
            }
            const ssize_t count = pwrite(fd, data, part, static_cast<off_t>(at));
            const int error = count < 0 ? errno : EIO;
            if (count < 0 && error == EINTR) {
                continue;
            }
            if (count < 0 && error == EINVAL && direct) {
                SetDirect(false); // the file system takes no direct writes after all
                continue;
            }
            if (count <= 0) {
                return CDirectImageWriter::WriteFailure(
                    "Cannot write desired amount of " + std::to_string(left) +
                        " bytes. write(2) returned " + std::to_string(count) + ".",
                    error);
            }
            data += count;
            left -= static_cast<size_t>(count);
            at += static_cast<uint64_t>(count);
        }
        written.store(slot.offset + slot.used);
        return kRecOk;
    }

    // Writes from the ring straight to the disk, where the file system allows: one copy of the
    // data fewer, and no gigabytes of dirty pages for the final flush. Writer thread only,
    // once it runs.
    void SetDirect(bool on) { direct = SetDirectIo(fd, on); }

    const int fd;
    const uint64_t size;
    const int32_t sectors;
    CChunkHasher* hasher; // the calling thread's
    bool direct = false;
    IWriteProgressSink& sink;
    const std::atomic<bool>& cancel;
    int32_t ringBytes = 0;

    std::vector<SSlot> slots;
    std::mutex lock; // guards the slot queues and the flags below
    std::condition_variable changed;
    std::deque<int> freeSlots;
    std::deque<int> fullSlots;
    bool readerDone = false;
    bool writerDone = false;
    bool stop = false;
    int32_t failure = kRecOk;

    std::thread writer;
    uint64_t delivered = 0; // read from the stream; the calling thread's
    std::atomic<uint64_t> written{0};
    Clock::time_point start;
    Clock::time_point lastEvent;
};

// Reads the file back from the disk and compares it chunk by chunk with the stream's hashes.
// Several readers each take the next piece, so the disk has more than one read in flight (a
// single stream of reads leaves it idle between them) and the hashing is spread over the
// cores; the chunks' hashes are independent, so no piece waits for another.
class CVerifyRun
{
public:
    CVerifyRun(int file, uint64_t bytes, const std::vector<SChunkDigest>& chunkHashes,
               const std::atomic<bool>& cancelFlag)
        : fd(file), size(bytes), hashes(chunkHashes), cancel(cancelFlag)
    {
    }

    // Reads and compares everything, reporting on the calling thread meanwhile.
    int32_t Run(IWriteProgressSink& sink, WriteProgress progress)
    {
        direct = SetDirectIo(fd, true);
        const auto pieces = static_cast<int>((size + kVerifyBytes - 1) / kVerifyBytes);
        const int count = std::min(kVerifyReaders, pieces);
        std::vector<std::thread> readers;
        try {
            for (int index = 0; index < count; ++index) {
                readers.emplace_back([this] { ReadPieces(); });
            }
        } catch (const std::exception&) {
            // Fewer readers do the same work, only slower.
            if (readers.empty()) {
                throw;
            }
        }
        progress.action = kActionVerifying;
        for (;;) {
            std::unique_lock<std::mutex> guard(lock);
            if (changed.wait_for(guard, kEventInterval,
                                 [&] { return running == 0 && started == readers.size(); })) {
                break;
            }
            guard.unlock();
            sink.OnWriteProgress(progress);
        }
        for (std::thread& reader : readers) {
            reader.join();
        }
        if (cancel.load()) {
            return kRecCancelled;
        }
        if (failure < 0) {
            return failure;
        }
        return (size + CChunkHasher::kChunkBytes - 1) / CChunkHasher::kChunkBytes == hashes.size()
                   ? kRecOk
                   : kRecVerifyMismatch;
    }

private:
    void ReadPieces()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++started;
            ++running;
        }
        const std::unique_ptr<uint8_t[], SFreeBytes> buffer(
            static_cast<uint8_t*>(std::aligned_alloc(kDirectAlign, kVerifyBytes)));
        for (;;) {
            const uint64_t offset = next.fetch_add(kVerifyBytes);
            if (!buffer || offset >= size || cancel.load() || stopped.load()) {
                break;
            }
            const int32_t result = CheckPiece(buffer.get(), offset);
            if (result < 0) {
                std::lock_guard<std::mutex> guard(lock);
                // Pieces are taken in order: the first failure in the file is the one told.
                if (offset < failureOffset) {
                    failureOffset = offset;
                    failure = result;
                }
                stopped = true;
            }
        }
        std::lock_guard<std::mutex> guard(lock);
        if (!buffer && failure == kRecOk) {
            failure = kRecFailed;
        }
        --running;
        changed.notify_all();
    }

    int32_t CheckPiece(uint8_t* buffer, uint64_t offset)
    {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kVerifyBytes, size - offset));
        size_t got = 0;
        while (got < want) {
            // A direct read asks for whole pages; the file's end makes it short.
            const size_t ask = direct.load()
                                   ? std::min(kVerifyBytes - got, (want - got + kDirectAlign - 1) /
                                                                      kDirectAlign * kDirectAlign)
                                   : want - got;
            const ssize_t count = pread(fd, buffer + got, ask, static_cast<off_t>(offset + got));
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0 && errno == EINVAL && direct.load()) {
                std::lock_guard<std::mutex> guard(lock);
                direct = SetDirectIo(fd, false);
                continue;
            }
            if (count <= 0) {
                return kRecVerifyReadFailed;
            }
            got += static_cast<size_t>(count);
        }
        size_t chunk = static_cast<size_t>(offset / CChunkHasher::kChunkBytes);
        for (size_t at = 0; at < want; at += CChunkHasher::kChunkBytes, ++chunk) {
            const size_t piece = std::min(CChunkHasher::kChunkBytes, want - at);
            if (chunk >= hashes.size() ||
                CChunkHasher::HashChunk(buffer + at, piece) != hashes[chunk]) {
                return kRecVerifyMismatch;
            }
        }
        return kRecOk;
    }

    const int fd;
    const uint64_t size;
    const std::vector<SChunkDigest>& hashes;
    const std::atomic<bool>& cancel;
    std::atomic<bool> direct{false};
    std::atomic<uint64_t> next{0};
    std::atomic<bool> stopped{false};

    std::mutex lock; // guards the counts and the failure below, and turning direct reads off
    std::condition_variable changed;
    size_t started = 0;
    int running = 0;
    int32_t failure = kRecOk;
    uint64_t failureOffset = UINT64_MAX;
};

int32_t VerifyFile(int fd, uint64_t size, const std::vector<SChunkDigest>& hashes,
                   IWriteProgressSink& sink, const std::atomic<bool>& cancel,
                   WriteProgress progress)
{
    // The bytes must come from the disk: read around the page cache where the file system
    // allows, and drop the pages (clean after the flush) for the reads that go through it.
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const SBufferedAgain buffered{fd};
    struct stat info
    {
    };
    if (fstat(fd, &info) != 0) {
        return kRecVerifyReadFailed;
    }
    if (static_cast<uint64_t>(info.st_size) != size) {
        return kRecVerifyMismatch;
    }
    progress.action = kActionVerifying;
    sink.OnWriteProgress(progress);
    if (cancel.load()) {
        return kRecCancelled;
    }
    const int32_t result = CVerifyRun(fd, size, hashes, cancel).Run(sink, progress);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return result;
}

int32_t WriteImage(int fd, const WriteOptions& options, IRecordingStream& stream,
                   IWriteProgressSink& sink, const std::atomic<bool>& cancel, size_t bufferBytes,
                   int bufferCount)
{
    const uint64_t size = stream.GetSize();
    if (size == 0) {
        return kRecStreamEmpty;
    }
    if (RoundUpToSector(size) / kSectorBytes > 0x7FFFFFF0u) {
        return kRecImageTooLarge;
    }
    CChunkHasher hasher;
    CDirectRun run(fd, size, bufferBytes, bufferCount, options.verify ? &hasher : nullptr, sink,
                   cancel);
    if (!run.Report(kActionValidating) || !run.Report(kActionInitializing)) {
        return kRecCancelled;
    }
    int32_t result = run.Run(stream);
    if (result < 0) {
        return result;
    }
    if (!run.ReportWholeWrite()) {
        return kRecCancelled;
    }
    while (fdatasync(fd) != 0) {
        const int error = errno;
        if (error != EINTR) {
            return CDirectImageWriter::WriteFailure(
                "Cannot write the image to the disk. fdatasync(2) returned -1.", error);
        }
    }
    if (options.verify) {
        hasher.Finish();
        result = VerifyFile(fd, size, hasher.GetHashes(), sink, cancel, run.progress);
        if (result < 0) {
            return result;
        }
    }
    run.Report(kActionCompleted);
    return kRecOk;
}

} // namespace

CDirectImageWriter::CDirectImageWriter(size_t slotBytes, int slotCount)
    : bufferBytes((std::max<size_t>(slotBytes, 1) + kDirectAlign - 1) / kDirectAlign *
                  kDirectAlign),
      bufferCount(std::max(slotCount, 2))
{
}

int32_t CDirectImageWriter::WriteFailure(const std::string& what, int error)
{
    const int32_t code = RecCodeFromLibburn(kLibburnWriteFailed);
    RememberLibburnText(code, what + " (" + std::strerror(error) + ")");
    return code;
}

int32_t CDirectImageWriter::Write(int fd, const WriteOptions& options, IRecordingStream& stream,
                                  IWriteProgressSink& sink, const std::atomic<bool>& cancel) const
{
    try {
        return WriteImage(fd, options, stream, sink, cancel, bufferBytes, bufferCount);
    } catch (const std::bad_alloc&) {
        return kRecFailed;
    } catch (const std::system_error&) {
        return kRecFailed; // no thread to write with
    }
}
