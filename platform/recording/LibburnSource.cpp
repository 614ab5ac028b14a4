/*
 * Adapts an IRecordingStream to libburn's burn_source callbacks. NewLibburnSource fills a zeroed
 * burn_source whose data points at a LibburnSourceState. libburn calls SourceRead from its reading
 * thread, SourceSize for the track length and SourceFree when it frees the source. The state's
 * lock orders stream reads against Detach and SourceFree. LibburnWriteObjects' destructor frees
 * the libburn objects of one write, and deletes the state itself when no source was ever made.
 */
#include "platform/recording/LibburnSource.h"

#include "platform/recording/ChunkHash.h"

#include <libburn/libburn.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace burn;

namespace {

int SourceRead(burn_source* source, unsigned char* buffer, int size)
{
    auto* state = static_cast<LibburnSourceState*>(source->data);
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->failed || state->ended || !state->stream) {
        return -1;
    }
    // delivered counts the bytes already handed over; once it reaches size, each further call
    // returns 0, which libburn takes as end of data.
    uint64_t done = state->delivered.load(std::memory_order_relaxed);
    if (done >= state->size) {
        return 0;
    }
    // A read is capped at the bytes left: asked for 32768 with 10000 left, it reads 10000.
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(size, state->size - done));
    uint32_t got = 0;
    // Keeps reading until want is filled, because a single stream read may return fewer bytes.
    while (got < want) {
        uint32_t count = 0;
        int32_t result = state->stream->Read(buffer + got, want - got, &count);
        if (result < 0) {
            state->streamError = result;
            state->failed = true;
            return -1;
        }
        if (count == 0) {
            // An early end would be padded with zeros by libburn: a disc that looks whole but
            // is not. Fail the track instead.
            state->ended = true;
            return -1;
        }
        got += count;
    }
    if (state->hasher) {
        state->hasher->Add(buffer, got);
        // Once the last byte is delivered, the hash also takes paddedSize minus size zeros,
        // covering the whole final sector; size 5000 with paddedSize 6144 adds 1144 zeros.
        if (done + got == state->size && state->paddedSize > state->size) {
            std::vector<uint8_t> zeros(state->paddedSize - state->size);
            state->hasher->Add(zeros.data(), zeros.size());
        }
    }
    state->delivered.store(done + got, std::memory_order_relaxed);
    return static_cast<int>(got);
}

off_t SourceSize(burn_source* source)
{
    return static_cast<off_t>(static_cast<LibburnSourceState*>(source->data)->size);
}

// Accepts a size change but ignores it; SourceSize keeps reporting state->size.
int SourceSetSize(burn_source*, off_t)
{
    return 1;
}

void SourceFree(burn_source* source)
{
    auto* state = static_cast<LibburnSourceState*>(source->data);
    // libburn has ended its reading thread by now; taking the lock once makes that ordering
    // visible (and keeps a late reader out) before the state goes.
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->stream = nullptr;
    }
    delete state;
}

// Reports success and does nothing else; a failure in the stream reaches the write through failed
// and ended instead.
int SourceCancel(burn_source*)
{
    return 1;
}

} // namespace

void LibburnSourceState::Detach()
{
    std::lock_guard<std::mutex> guard(lock);
    stream = nullptr;
    hasher = nullptr;
}

burn_source* NewLibburnSource(LibburnSourceState* state)
{
    // calloc zeroes every burn_source field not set below, so callbacks left unset stay null.
    auto* source = static_cast<burn_source*>(calloc(1, sizeof(burn_source)));
    if (!source) {
        return nullptr;
    }
    source->refcount = 1;
    source->version = 1;
    source->read_xt = SourceRead;
    source->get_size = SourceSize;
    source->set_size = SourceSetSize;
    source->free_data = SourceFree;
    source->cancel = SourceCancel;
    source->data = state;
    return source;
}

LibburnWriteObjects::~LibburnWriteObjects()
{
    if (track) {
        burn_track_free(track);
    }
    if (session) {
        burn_session_free(session);
    }
    if (disc) {
        burn_disc_free(disc);
    }
    if (options) {
        burn_write_opts_free(options);
    }
    if (fifo) {
        burn_source_free(fifo);
    }
    // Freeing the source leads libburn to SourceFree, which deletes the state; without a source,
    // the state was never handed over and is deleted here.
    if (source) {
        burn_source_free(source);
    } else {
        delete state;
    }
}
