#include "platform/recording/LibburnWriteRun.h"

#include "platform/recording/ChunkHash.h"
#include "platform/recording/MmcProfile.h"

#include <libburn/libburn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

using namespace burn;

namespace {

constexpr int kFifoChunks = 2048; // 4 MiB of 2048-byte chunks between the stream and libburn
constexpr auto kPollInterval = std::chrono::milliseconds(100);

int32_t Seconds(std::chrono::steady_clock::duration span)
{
    return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

// The image's sector count, or why the write is refused before it starts.
int32_t CountWriteSectors(const LibburnWriteJob& job, uint64_t size, int32_t* sectors)
{
    if (size == 0) {
        return kRecStreamEmpty;
    }
    uint64_t count = (size + 2047) / 2048;
    if (count > 0x7FFFFFF0u ||
        (job.capacitySectors >= 0 && count > static_cast<uint64_t>(job.capacitySectors))) {
        return kRecImageTooLarge;
    }
    *sectors = static_cast<int32_t>(count);
    return kRecOk;
}

// Source, FIFO, track, session and disc: one track of the whole stream. Service thread only.
int32_t BuildDisc(LibburnWriteObjects& o)
{
    o.source = NewLibburnSource(o.state);
    if (!o.source) {
        return kRecFailed;
    }
    o.fifo = burn_fifo_source_new(o.source, 2048, kFifoChunks, 0);
    if (!o.fifo) {
        return kRecFailed;
    }
    o.track = burn_track_create();
    burn_track_define_data(o.track, 0, 0, 0, BURN_MODE1);
    if (burn_track_set_source(o.track, o.fifo) != BURN_SOURCE_OK) {
        return kRecFailed;
    }
    o.session = burn_session_create();
    burn_session_add_track(o.session, o.track, BURN_POS_END);
    o.disc = burn_disc_create();
    burn_disc_add_session(o.disc, o.session, BURN_POS_END);
    return kRecOk;
}

// Sets the write options for the medium in the drive and starts libburn's write thread.
// Service thread only.
int32_t StartBurn(LibburnWriteObjects& o, LibburnDrive* drive, const LibburnWriteJob& job)
{
    enum burn_disc_status status = burn_disc_get_status(drive->drive);
    if (status == BURN_DISC_EMPTY || status == BURN_DISC_UNREADY) {
        return kRecNoMedia;
    }
    o.options = burn_write_opts_new(drive->drive);
    burn_write_opts_set_underrun_proof(o.options, 1);
    burn_write_opts_set_multi(o.options, job.options.closeMedia ? 0 : 1);
    // No fsync every 16 MiB: progress stays smooth and a cancel is seen at once; one fsync
    // at the end still makes the image durable before we call it written.
    burn_write_opts_set_stdio_fsync(o.options, 1);
    int profile = 0;
    char name[80] = {};
    burn_disc_get_profile(drive->drive, &profile, name);
    if (IsOverwritableProfile(profile)) {
        burn_write_opts_set_start_byte(o.options, 0);
    }
    burn_drive_set_speed(drive->drive, 0, job.speedKBps);
    char reasons[BURN_REASONS_LEN] = {};
    if (burn_write_opts_auto_write_type(o.options, o.disc, reasons, 0) == BURN_WRITE_NONE) {
        return kRecMediaNotWritable;
    }
    burn_disc_write(o.options, o.disc);
    return kRecOk;
}

// Fills the progress from one status sample of a running write.
void SampleProgress(LibburnWriteRun& run, int32_t written)
{
    WriteProgress& progress = run.progress;
    auto elapsed = std::chrono::steady_clock::now() - run.start;
    progress.elapsedTime = Seconds(elapsed);
    if (written > 0) {
        double perSector = std::chrono::duration<double>(elapsed).count() / written;
        progress.remainingTime =
            static_cast<int32_t>(std::lround(perSector * (run.sectors - written)));
    }
    progress.totalTime = progress.elapsedTime + progress.remainingTime;
    progress.startLba = 0;
    progress.lastWrittenLba = written;
    progress.lastReadLba = static_cast<int32_t>(
        std::min<uint64_t>(run.state->delivered.load() / 2048, static_cast<uint64_t>(run.sectors)));
    int fifoSize = 0;
    int fifoFree = 0;
    char* fifoStatus = nullptr;
    if (burn_fifo_inquire_status(run.objects->fifo, &fifoSize, &fifoFree, &fifoStatus) >= 0) {
        progress.totalSystemBuffer = fifoSize;
        progress.freeSystemBuffer = fifoFree;
        progress.usedSystemBuffer = fifoSize - fifoFree;
    }
}

// The last samples of a finished write read 0; the sink sees the whole count once. False
// when the caller cancelled meanwhile.
bool ReportWholeWrite(LibburnWriteRun& run)
{
    WriteProgress& progress = run.progress;
    progress.lastWrittenLba = run.sectors;
    progress.lastReadLba = run.sectors;
    progress.remainingTime = 0;
    progress.elapsedTime = Seconds(std::chrono::steady_clock::now() - run.start);
    progress.totalTime = progress.elapsedTime;
    progress.usedSystemBuffer = 0;
    progress.freeSystemBuffer = progress.totalSystemBuffer;
    return run.Report(kActionWriting) && run.Report(kActionFinalizing);
}

int32_t StartWrite(LibburnWriteRun& run, IRecordingStream& stream, CChunkHasher* hasher)
{
    run.objects = std::make_unique<LibburnWriteObjects>();
    run.state = new LibburnSourceState;
    run.objects->state = run.state;
    run.state->stream = &stream;
    run.state->size = run.size;
    run.state->paddedSize = static_cast<uint64_t>(run.sectors) * 2048;
    run.state->hasher = hasher;

    run.mark = run.service.MessageMark();
    int32_t result = run.service.Call([&] {
        int32_t built = BuildDisc(*run.objects);
        return built < 0 ? built : StartBurn(*run.objects, run.drive, run.job);
    });
    if (result >= 0) {
        return kRecOk;
    }
    run.state->Detach();
    result = run.service.FailureSince(run.mark, result);
    run.service.Call([&] {
        run.objects.reset();
        return kRecOk;
    });
    return result;
}

void PollWrite(LibburnWriteRun& run)
{
    run.start = std::chrono::steady_clock::now();
    bool cancelSent = false;
    auto sendCancel = [&] {
        run.service.Call([&] {
            burn_drive_cancel(run.drive->drive);
            return kRecOk;
        });
        cancelSent = true;
    };
    int32_t written = 0;
    run.progress.sectorCount = run.sectors;
    // The poll runs here, on the writer's event thread: burn_drive_get_status is an unlocked
    // copy and the FIFO inquiry only reads counters, so neither needs the service thread.
    for (;;) {
        // Once cancelled, look often: the caller is waiting for the end.
        std::this_thread::sleep_for(cancelSent ? std::chrono::milliseconds(10) : kPollInterval);
        if (!cancelSent && (run.cancel.load() || run.state->failed || run.state->ended)) {
            sendCancel();
        }
        burn_progress now{};
        enum burn_drive_status status = burn_drive_get_status(run.drive->drive, &now);
        if (status == BURN_DRIVE_IDLE) {
            break;
        }
        if (cancelSent) {
            continue;
        }
        if (now.sectors > 0) {
            written = std::max(written, std::min(now.sector, run.sectors));
        }
        SampleProgress(run, written);
        bool closing = status == BURN_DRIVE_CLOSING_TRACK || status == BURN_DRIVE_CLOSING_SESSION ||
                       status == BURN_DRIVE_WRITING_LEADOUT;
        if (!run.Report(closing ? kActionFinalizing : kActionWriting)) {
            sendCancel();
        }
    }
}

int32_t LeaveCancelledWrite(LibburnWriteRun& run)
{
    // libburn's write thread lingers ~0.5 s after a cancel; the caller need not wait for it.
    // The drive's release (or next write) does, on the service thread.
    run.service.Call([&] {
        run.drive->pending = run.objects.release();
        run.drive->pendingMark = run.mark;
        return kRecOk;
    });
    return kRecCancelled;
}

int32_t CollectWriteResult(LibburnWriteRun& run)
{
    // The drive goes idle before libburn's write thread has ended; releasing or writing again
    // in that window crashes libburn. Its failure messages also come in that window.
    bool failed = false;
    bool ended = false;
    int32_t streamError = kRecOk;
    uint64_t delivered = 0;
    bool wroteWell = run.service.Call([&] {
        run.service.WaitForWriteThread(run.mark);
        failed = run.state->failed;
        ended = run.state->ended;
        streamError = run.state->streamError;
        delivered = run.state->delivered;
        run.objects.reset(); // frees the source, and with it the state
        run.state = nullptr;
        return burn_drive_wrote_well(run.drive->drive) ? 1 : 0;
    }) == 1;

    if (failed) {
        return streamError < 0 ? streamError : kRecStreamFailed;
    }
    if (ended || (wroteWell && delivered != run.size)) {
        return kRecStreamShort;
    }
    if (!wroteWell) {
        return run.service.FailureSince(run.mark, kRecFailed);
    }
    return kRecOk;
}

int32_t VerifyWrite(CLibburnService& service, LibburnDrive* drive,
                    const std::vector<SChunkDigest>& hashes, uint64_t bytes,
                    IWriteProgressSink& sink, const std::atomic<bool>& cancel,
                    WriteProgress progress)
{
    constexpr size_t kReadBytes = 32 * CChunkHasher::kChunkBytes; // 1 MiB per service call
    std::vector<char> buffer(kReadBytes);
    uint64_t mark = service.MessageMark();
    service.Call([&] {
        burn_drive_re_assess(drive->drive, 0);
        return kRecOk;
    });
    auto lastEvent = std::chrono::steady_clock::time_point{};
    size_t chunk = 0;
    for (uint64_t offset = 0; offset < bytes; offset += kReadBytes) {
        auto now = std::chrono::steady_clock::now();
        if (now - lastEvent >= kPollInterval) {
            lastEvent = now;
            progress.action = kActionVerifying;
            sink.OnWriteProgress(progress);
        }
        if (cancel.load()) {
            return kRecCancelled;
        }
        off_t want = static_cast<off_t>(std::min<uint64_t>(kReadBytes, bytes - offset));
        off_t got = 0;
        int read = service.Call([&] {
            return burn_read_data(drive->drive, static_cast<off_t>(offset), buffer.data(), want,
                                  &got, 0);
        });
        if (read <= 0 || got != want) {
            return service.FailureSince(mark, kRecVerifyReadFailed);
        }
        for (off_t at = 0; at < want; at += CChunkHasher::kChunkBytes, ++chunk) {
            size_t piece = std::min<size_t>(CChunkHasher::kChunkBytes, want - at);
            if (chunk >= hashes.size() ||
                CChunkHasher::HashChunk(reinterpret_cast<uint8_t*>(buffer.data()) + at, piece) !=
                    hashes[chunk]) {
                return kRecVerifyMismatch;
            }
        }
    }
    return chunk == hashes.size() ? kRecOk : kRecVerifyMismatch;
}

} // namespace

int32_t LibburnWrite(const LibburnWriteJob& job, IRecordingStream& stream, IWriteProgressSink& sink,
                     const std::atomic<bool>& cancel)
{
    CLibburnService& service = CLibburnService::Instance();
    std::lock_guard<std::mutex> oneWrite(service.WriteLock());
    LibburnWriteRun run(service, job, sink, cancel);
    if (!run.drive) {
        return kRecNoRecorder;
    }
    run.size = stream.GetSize();
    int32_t result = CountWriteSectors(job, run.size, &run.sectors);
    if (result < 0) {
        return result;
    }
    service.Call([&] {
        service.SettlePendingWrite(run.drive);
        return kRecOk;
    });
    if (!run.Report(kActionValidating) || !run.Report(kActionInitializing)) {
        return kRecCancelled;
    }

    CChunkHasher hasher;
    result = StartWrite(run, stream, job.options.verify ? &hasher : nullptr);
    if (result < 0) {
        return result;
    }
    PollWrite(run);
    run.state->Detach();
    if (cancel.load()) {
        return LeaveCancelledWrite(run);
    }
    result = CollectWriteResult(run);
    if (result < 0) {
        return result;
    }
    if (!ReportWholeWrite(run)) {
        return kRecCancelled;
    }

    if (job.options.verify) {
        hasher.Finish();
        result = VerifyWrite(service, run.drive, hasher.GetHashes(),
                             static_cast<uint64_t>(run.sectors) * 2048, sink, cancel, run.progress);
        if (result < 0) {
            return result;
        }
    }
    run.Report(kActionCompleted);
    return kRecOk;
}
