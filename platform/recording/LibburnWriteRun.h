#pragma once

// One write on a grabbed drive, as the service runs it: libburn's objects for the write, and
// what the steps of CLibburnService::Write share.

#include "platform/recording/LibburnService.h"
#include "platform/recording/LibburnSource.h"

namespace burn {
struct burn_source;
struct burn_track;
struct burn_session;
struct burn_disc;
struct burn_write_opts;
} // namespace burn

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

struct LibburnWriteObjects
{
    LibburnSourceState* state = nullptr; // freed by libburn through the source's free_data
    burn::burn_source* source = nullptr;
    burn::burn_source* fifo = nullptr;
    burn::burn_track* track = nullptr;
    burn::burn_session* session = nullptr;
    burn::burn_disc* disc = nullptr;
    burn::burn_write_opts* options = nullptr;

    // Service thread only; the order keeps libburn calling free_data.
    ~LibburnWriteObjects();
};

// What the steps of one write share.
struct LibburnWriteRun
{
    LibburnWriteRun(const LibburnWriteJob& writeJob, IWriteProgressSink& progressSink,
                    const std::atomic<bool>& cancelFlag)
        : job(writeJob), drive(writeJob.drive), sink(progressSink), cancel(cancelFlag)
    {
    }

    // Shows `action`; false once the caller has cancelled.
    bool Report(int32_t action)
    {
        progress.action = action;
        sink.OnWriteProgress(progress);
        return !cancel.load();
    }

    const LibburnWriteJob& job;
    LibburnDrive* drive;
    IWriteProgressSink& sink;
    const std::atomic<bool>& cancel;
    uint64_t size = 0;
    int32_t sectors = 0;
    std::unique_ptr<LibburnWriteObjects> objects;
    LibburnSourceState* state = nullptr; // owned by `objects`, then by libburn
    uint64_t mark = 0;                   // libburn's messages from here on are this write's
    WriteProgress progress;
    std::chrono::steady_clock::time_point start;
};
