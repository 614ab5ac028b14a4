/*
 * Provides the tests' file and process helpers. CTempDir makes a temporary folder and removes it
 * with `rm -rf` when it goes out of scope. WriteFile and ReadFile move whole files, and Hash
 * reduces bytes to a 64-bit value. Inventory walks a tree into a map from relative path to content
 * hash, hashing each file with ReadFile and Hash. RunProgram starts a child process, feeds its
 * standard input and collects its output and errors; the CTempDir destructor and HaveProgram both
 * go through it.
 */
#include "tests/platform/fsimage/FsiTestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fsitest {

CTempDir::CTempDir()
{
    // An empty TMPDIR counts as unset and falls back to /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/fsimage-test-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    path = buffer.data();
}

CTempDir::~CTempDir()
{
    // The program's result is not checked, so a removal that fails goes unreported.
    RunProgram({"rm", "-rf", path});
}

void MakeDirs(const std::string& path)
{
    // The search starts at index 1 so a leading '/' does not make an empty first component. For
    // "/t/a/b" the calls are mkdir("/t"), then mkdir("/t/a"); then slash is npos, substr gives the
    // whole path and mkdir("/t/a/b") runs. Errors, including folders that already exist, are
    // ignored.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos)
            break;
    }
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes at done; a return of zero or less
    // ends it with only the bytes written so far.
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0)
            break;
        done += static_cast<size_t>(put);
    }
    close(fd);
}

std::string ReadFile(const std::string& path)
{
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened yields an empty string, the same as an empty file.
    if (fd < 0)
        return out;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return out;
}

uint64_t Hash(const std::string& bytes)
{
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : bytes)
        hash = (hash ^ c) * 1099511628211ull;
    return hash ^ bytes.size();
}

static void Walk(const std::string& root, const std::string& relative,
                 std::map<std::string, uint64_t>* out)
{
    DIR* dir = opendir((root + relative).c_str());
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // relative is empty at the top and each level adds "/name", so rel always starts with '/'
        // and substr(1) drops it: a file "a/b" under the root gives the key "a/b".
        const std::string rel = relative + "/" + name;
        struct stat st;
        // lstat does not follow symbolic links, so a link to a folder is not descended into; it
        // takes the else branch, where ReadFile's open does follow it.
        if (lstat((root + rel).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            (*out)[rel.substr(1)] = ~0ull;
            Walk(root, rel, out);
        } else {
            (*out)[rel.substr(1)] = Hash(ReadFile(root + rel));
        }
    }
    closedir(dir);
}

std::map<std::string, uint64_t> Inventory(const std::string& root)
{
    std::map<std::string, uint64_t> out;
    Walk(root, std::string(), &out);
    return out;
}

SRunResult RunProgram(const std::vector<std::string>& argv, const std::string& input)
{
    SRunResult result;
    int out[2], err[2], in[2];
    // If any pipe cannot be made, no process starts and exitCode stays -1.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
        return result;
    const pid_t pid = fork();
    if (pid == 0) {
        // The pipes were made with O_CLOEXEC, but dup2 clears that flag on the copies at 0, 1 and
        // 2, so only these survive execvp.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // 127 is the exit code seen when execvp fails.
        _exit(127);
    }
    // The parent closes the child's ends so its reads see end of file once the child exits.
    close(out[1]);
    close(err[1]);
    close(in[0]);
    size_t written = 0;
    // With no input, stdin is closed at once so the child sees end of file instead of waiting.
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    bool outOpen = true, errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen) {
        // poll ignores negative descriptors, so a finished stream or a closed stdin drops out of
        // the wait.
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        fds[0].fd = outOpen ? out[0] : -1;
        fds[1].fd = errOpen ? err[0] : -1;
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP is included because a closed pipe may report only a hangup; the read then
            // returns 0 and marks that stream done.
            if (fds[i].revents & (POLLIN | POLLHUP)) {
                const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    (i == 0 ? outOpen : errOpen) = false;
                } else {
                    (i == 0 ? result.output : result.errors).append(buffer, got);
                }
            }
        }
        if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR))) {
            const ssize_t put = write(in[1], input.data() + written, input.size() - written);
            if (put > 0)
                written += static_cast<size_t>(put);
            // Stdin is closed after the last byte or a failed write, so the child gets end of
            // file.
            if (put <= 0 || written == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
    }
    // in[1] may still be open when both output streams ended before all input was written.
    if (in[1] >= 0)
        close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool HaveProgram(const std::string& name)
{
    // The name is passed as $0, not spliced into the script, so the shell does not parse it as
    // code.
    return RunProgram({"sh", "-c", "command -v \"$0\" >/dev/null", name}).exitCode == 0;
}

} // namespace fsitest
