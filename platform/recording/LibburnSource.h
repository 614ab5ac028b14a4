#pragma once

#include "platform/recording/Recorder.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace burn {
struct burn_source;
struct burn_track;
struct burn_session;
struct burn_disc;
struct burn_write_opts;
} // namespace burn

class CChunkHasher;

// What our burn_source knows. Shared by the write and libburn: a cancelled write returns before
// libburn's threads have ended, so the stream is detached under the lock and the state lives
// on until libburn frees the source.
struct LibburnSourceState
{
    std::mutex lock; // held around every stream read; guards stream and hasher
    IRecordingStream* stream = nullptr;
    uint64_t size = 0;
    std::atomic<uint64_t> delivered{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> ended{false}; // the stream ran dry before its size
    std::atomic<int32_t> streamError{kRecOk};
    CChunkHasher* hasher = nullptr;
    uint64_t paddedSize = 0;

    // After this no stream read or hash update happens; called before the write returns.
    void Detach();
};

// A burn_source that reads `state`'s stream for libburn, hashing what it hands over. The source
// owns `state` from here: libburn deletes it when it frees the source. Nothing when out of
// memory (the caller still owns `state` then).
burn::burn_source* NewLibburnSource(LibburnSourceState* state);

// libburn's objects for one write: the source, its FIFO, the track, session, disc and options.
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
