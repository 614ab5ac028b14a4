#pragma once

// One write on a grabbed drive: libburn's objects built and the write begun on the service
// thread, the progress polled until the drive is idle, the result read, and the disc verified.

#include "platform/recording/LibburnService.h"
#include "platform/recording/LibburnSource.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

// What the steps of one write share.
struct LibburnWriteRun
{
    LibburnWriteRun(CLibburnService& owner, const LibburnWriteJob& writeJob,
                    IWriteProgressSink& progressSink, const std::atomic<bool>& cancelFlag)
        : service(owner), job(writeJob), drive(writeJob.drive), sink(progressSink),
          cancel(cancelFlag)
    {
    }

    // Shows `action`; false once the caller has cancelled.
    bool Report(int32_t action)
    {
        progress.action = action;
        sink.OnWriteProgress(progress);
        return !cancel.load();
    }

    CLibburnService& service;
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

// Writes `stream` to the grabbed drive, reporting progress to `sink` on the calling thread; one
// write at a time per process (libburn's message queue is shared).
int32_t LibburnWrite(const LibburnWriteJob& job, IRecordingStream& stream, IWriteProgressSink& sink,
                     const std::atomic<bool>& cancel);
