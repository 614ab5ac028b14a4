#pragma once

#include "platform/recording/Recorder.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// Writes an image stream straight into an open file as fast as the disk takes it. The stream
// is read on the calling thread into a ring of large buffers while a writer thread empties
// them into the file; one fdatasync at the end makes the image durable before it counts as
// written. Events reach the sink on the calling thread, as from any recorder's write.
class CDirectImageWriter
{
public:
    static constexpr size_t kBufferBytes = size_t{8} << 20;
    static constexpr int kBufferCount = 3;

    // `bufferBytes` is rounded up to whole 4096-byte pages.
    explicit CDirectImageWriter(size_t bufferBytes = kBufferBytes, int bufferCount = kBufferCount);

    // Writes exactly the stream's bytes from offset 0 of `fd`, an empty regular file open for
    // reading and writing. With `options.verify` the file is then read back from the disk and
    // compared with what the stream gave. Cancel is seen between buffers.
    int32_t Write(int fd, const WriteOptions& options, IRecordingStream& stream,
                  IWriteProgressSink& sink, const std::atomic<bool>& cancel) const;

    // The code and text of a failed write or flush: the same a full file system gives on a
    // drive written through libburn, so both roads say "No space left on device" alike.
    static int32_t WriteFailure(const std::string& what, int error);

private:
    size_t bufferBytes;
    int bufferCount;
};
