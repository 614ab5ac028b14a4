/*
 * Runs a child through CProcess with output and errors on pipes, reading both until each closes
 * before waiting for the exit, so a child that fills one pipe cannot stall. RunStreaming hands
 * output to a callback and sends errors to /dev/null; HaveProgram asks sh whether a name resolves.
 */
#include "tests/support/RunProgram.h"

#include "platform/common/CProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kNotStarted = 127;

// Reads every descriptor to its end, handing each piece to its own sink.
void Drain(std::vector<int> fds, const std::vector<std::function<void(const char*, size_t)>>& sinks)
{
    // One 1 MiB buffer is reused for every read; sinks must copy whatever they keep.
    std::vector<char> buffer(1 << 20);
    size_t open = fds.size();
    while (open > 0) {
        std::vector<pollfd> entries;
        for (int fd : fds) {
            // poll ignores entries whose fd is -1, so closed pipes stay in place and index i still
            // matches sinks[i].
            entries.push_back({fd, POLLIN, 0});
        }
        if (poll(entries.data(), entries.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            // POLLHUP and POLLERR count as readable so that the closed end shows up as a read of
            // 0.
            if (fds[i] < 0 || (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t got = read(fds[i], buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // End of file or a read error closes that pipe; the loop ends when none is left open.
            if (got <= 0) {
                close(fds[i]);
                fds[i] = -1;
                --open;
            } else {
                sinks[i](buffer.data(), static_cast<size_t>(got));
            }
        }
    }
    // Still-open descriptors remain only after a poll failure other than EINTR.
    for (int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

} // namespace

SRunResult RunProgram(const std::vector<std::string>& argv)
{
    SRunResult result;
    int out[2];
    int err[2];
    if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) {
        return result;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    CProcess process;
    std::string error;
    const bool started = process.StartWithOutputTo(argv[0], argv, out[1], err[1], error);
    // The parent's write ends must close, or the pipes would never reach end of file and Drain
    // would block forever.
    close(out[1]);
    close(err[1]);
    if (!started) {
        close(out[0]);
        close(err[0]);
        result.exitCode = kNotStarted;
        result.errors = argv[0] + ": " + error;
        return result;
    }
    Drain({out[0], err[0]},
          {[&](const char* data, size_t size) { result.output.append(data, size); },
           [&](const char* data, size_t size) { result.errors.append(data, size); }});
    process.Wait();
    result.exitCode = process.ExitStatus();
    return result;
}

int RunStreaming(const std::vector<std::string>& argv,
                 const std::function<void(const char*, size_t)>& consume)
{
    int out[2];
    if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) {
        return -1;
    }
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    CProcess process;
    std::string error;
    const bool started = process.StartWithOutputTo(argv[0], argv, out[1], null, error);
    close(out[1]);
    close(null);
    if (!started) {
        close(out[0]);
        return kNotStarted;
    }
    Drain({out[0]}, {consume});
    process.Wait();
    return process.ExitStatus();
}

bool HaveProgram(const std::string& name)
{
    // The name goes in as $0 rather than into the script text, so spaces or quotes in it are not
    // parsed by sh.
    return RunProgram({"sh", "-c", "command -v \"$0\" >/dev/null", name}).exitCode == 0;
}
