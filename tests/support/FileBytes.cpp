/*
 * Whole-file helpers over POSIX calls: writes and reads retry after signals, and Inventory walks a
 * tree recursively, hashing each non-folder entry and marking each folder.
 */
#include "tests/support/FileBytes.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

void MakeDirs(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, and there is no folder to make for it.
    if (!parent.empty()) {
        MakeDirs(parent.string());
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path);
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        // A write interrupted by a signal is retried; a short write advances done and the loop
        // writes the rest.
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        done += static_cast<size_t>(put);
    }
    close(fd);
}

std::string ReadFile(const std::string& path)
{
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return out;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 means end of file; any error other than EINTR also stops, keeping what was
        // read so far.
        if (got <= 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return out;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

uint64_t Hash(const std::string& bytes)
{
    // Each byte is XORed into the state, which is then multiplied by a fixed constant; the length
    // is XORed in last.
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash ^ bytes.size();
}

namespace {

void Walk(const std::string& root, const std::string& relative,
          std::map<std::string, uint64_t>* out)
{
    DIR* dir = opendir((root + relative).c_str());
    if (!dir) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Skipping these keeps the walk from recursing into the folder itself or its parent.
        if (name == "." || name == "..") {
            continue;
        }
        // relative starts empty, so rel always begins with '/', which substr(1) drops: "a/b", not
        // "/a/b".
        const std::string rel = relative + "/" + name;
        struct stat st;
        // lstat does not follow links, so a link to a folder is hashed like a file instead of
        // walked, and links cannot make the walk loop.
        if (lstat((root + rel).c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            (*out)[rel.substr(1)] = ~0ull;
            Walk(root, rel, out);
        } else {
            (*out)[rel.substr(1)] = Hash(ReadFile(root + rel));
        }
    }
    closedir(dir);
}

} // namespace

std::map<std::string, uint64_t> Inventory(const std::string& root)
{
    std::map<std::string, uint64_t> out;
    Walk(root, std::string(), &out);
    return out;
}
