// Measures the image builder against the tools people compare it with, on the same data in
// one run with a hot cache:
//   1. a tree of 100,000 files: layout + whole stream to /dev/null, against
//      genisoimage -quiet -J -udf -o /dev/null (target: no slower);
//   2. large files: the stream to /dev/null against cat of the same files (target: >= 90 %);
//   3. heap per file after laying out the 100,000-file image, with and without the names
//      (target: <= 512 bytes per file beyond the names).
// usage: bench_fsimage_compare [WORKDIR] [--files N] [--large-mib M]
#include "platform/fsimage/CFileSystemImage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Only differences between two calls mean anything, because the steady clock's epoch is arbitrary.
double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Forks, redirects the child's stdout to stdoutPath, and runs argv[0] found through PATH. stderr
// is left alone. Returns the exit code, 127 if exec failed, or -1 if the child died from a signal.
int RunQuiet(const std::vector<std::string>& argv, const char* stdoutPath = "/dev/null")
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(stdoutPath, O_WRONLY);
        dup2(out, 1);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteFile(const std::string& path, const char* data, size_t bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    // Loops because write may take only part of the buffer. An error or a zero-byte write ends the
    // loop without notice, leaving the file short.
    while (bytes > 0) {
        const ssize_t put = write(fd, data, bytes);
        if (put <= 0)
            break;
        data += put;
        bytes -= static_cast<size_t>(put);
    }
    close(fd);
}

// Folders of `perFolder` files each, 50 folders to a parent (names of 12 to 40 characters,
// 0 to 8 KiB each).
void MakeTree(const std::string& root, int files, int perFolder = 100)
{
    // The marker carries the file count, so a later run with the same count reuses the tree and a
    // different count rebuilds it.
    const std::string marker = root + "/.complete-" + std::to_string(files);
    if (access(marker.c_str(), F_OK) == 0)
        return;
    std::fprintf(stderr, "making a tree of %d files in %s ...\n", files, root.c_str());
    // Clears any tree whose build was interrupted or which was made for another count.
    RunQuiet({"rm", "-rf", root});
    mkdir(root.c_str(), 0755);
    std::vector<char> data(8192);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    for (int i = 0; i < files; ++i) {
        // With perFolder 100 and i = 12345, the path is folder_2/sub folder 123. The sub folder
        // number counts across the whole tree, and each folder_N holds 50 of them.
        const std::string folder = root + "/folder_" + std::to_string(i / perFolder / 50) +
                                   "/sub folder " + std::to_string(i / perFolder);
        // The first file of each sub folder creates it. Its parent is created again as well, and
        // mkdir fails quietly when the parent already exists.
        if (i % perFolder == 0) {
            mkdir((root + "/folder_" + std::to_string(i / perFolder / 50)).c_str(), 0755);
            mkdir(folder.c_str(), 0755);
        }
        std::string name = "file number " + std::to_string(i);
        // Adds 0 to 28 'x' characters, for example i = 30 gives "file number 30x.dat", so names
        // differ in length.
        name += std::string(static_cast<size_t>(i % 29), 'x') + ".dat";
        // The size (i × 37) mod 8193 ranges from 0 to 8192, always within the 8 KiB buffer. For
        // example, i = 1 gives 37 bytes.
        WriteFile(folder + "/" + name, data.data(), static_cast<size_t>((i * 37) % 8193));
    }
    // The marker is written last, so a tree whose build stopped part way is never reused.
    WriteFile(marker, "", 0);
}

// Heap in use, including the large blocks malloc takes straight from mmap.
size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    // uordblks is the bytes in chunks allocated from the arenas, and hblkhd is the bytes in blocks
    // mapped separately by mmap.
    return info.uordblks + info.hblkhd;
}

uint64_t StreamToNull(const std::string& folder, int64_t* heapBytes = nullptr,
                      int64_t* files = nullptr)
{
    // The heap is sampled before the image is built and again after CreateResultImage, before the
    // read buffer exists, so the delta covers the layout and the stream object.
    const size_t before = HeapInUse();
    CFileSystemImage image;
    image.SetFileSystemsToCreate(kFsiFileSystemAll);
    image.SetVolumeName("BENCH");
    if (image.GetRoot()->AddTree(folder, false) != kFsImageOk) {
        std::fprintf(stderr, "%s\n", image.GetErrorText().c_str());
        std::exit(1);
    }
    std::unique_ptr<CFsiImageStream> stream;
    if (image.CreateResultImage(&stream) != kFsImageOk) {
        std::fprintf(stderr, "%s\n", image.GetErrorText().c_str());
        std::exit(1);
    }
    if (heapBytes)
        *heapBytes = static_cast<int64_t>(HeapInUse()) - static_cast<int64_t>(before);
    if (files)
        *files = image.GetFileCount();
    const int null = open("/dev/null", O_WRONLY);
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t total = 0;
    for (;;) {
        uint32_t got = 0;
        if (stream->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got) != kFsImageOk) {
            std::fprintf(stderr, "%s\n", stream->GetErrorText().c_str());
            std::exit(1);
        }
        if (got == 0)
            break;
        // If writing to /dev/null fails, streaming stops and the returned total counts only what
        // was written.
        if (write(null, buffer.data(), got) < 0)
            break;
        total += got;
    }
    close(null);
    return total;
}

// Bytes of every name below `folder` (and of the folder paths the builder keeps). With
// `asStored`, each name counts as often as the image holds it: the name itself, its ISO 9660
// identifier, its Joliet name in UTF-16 and its UDF name (ASCII names assumed).
uint64_t NameBytes(const std::string& folder, bool asStored = false)
{
    // Each folder contributes its own path plus one byte, as a terminator would.
    uint64_t bytes = folder.size() + 1;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bytes += name.size() + 1;
        // For a 30-character name the total is 31 for the name, 32 for ISO 9660, 60 for Joliet and
        // 31 for UDF, 154 bytes in all.
        if (asStored)
            bytes += std::min<size_t>(name.size(), 31) + 2 +
                     2 * std::min<size_t>(name.size(), 103) + std::min<size_t>(name.size(), 254) +
                     1;
        // The recursion follows only entries that readdir reports with type DT_DIR.
        if (entry->d_type == DT_DIR)
            bytes += NameBytes(folder + "/" + name, asStored);
    }
    closedir(dir);
    return bytes;
}

template <typename F> double Best(int rounds, F&& run)
{
    // Starting at 1e30 lets the first round always set the result, so the function returns the
    // shortest wall time of the rounds.
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const double start = Seconds();
        run();
        best = std::min(best, Seconds() - start);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    std::string work = "/tmp/fsimage-bench";
    int files = 100000;
    int largeMib = 2048;
    // Any argument other than the two options becomes the work folder. A final --files or
    // --large-mib with no value after it is also taken as the work folder.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--files" && i + 1 < argc)
            files = std::atoi(argv[++i]);
        else if (arg == "--large-mib" && i + 1 < argc)
            largeMib = std::atoi(argv[++i]);
        else
            work = arg;
    }
    // mkdir fails quietly when the work folder already exists, which is what lets trees from
    // earlier runs be reused.
    mkdir(work.c_str(), 0755);
    const std::string tree = work + "/tree";
    MakeTree(tree, files);

    // 1. Many small files.
    StreamToNull(tree);
    // This run and the untimed StreamToNull before it warm the page cache, so the timed rounds
    // read the tree from memory.
    RunQuiet({"genisoimage", "-quiet", "-J", "-udf", "-o", "/dev/null", tree});
    uint64_t imageBytes = 0;
    // imageBytes keeps the size seen in the last round, and every round streams the same tree.
    const double ours = Best(3, [&] { imageBytes = StreamToNull(tree); });
    const double theirs = Best(3, [&] {
        RunQuiet({"genisoimage", "-quiet", "-J", "-udf", "-o", "/dev/null", tree});
    });
    std::printf("tree of %d files, ISO 9660 + Joliet + UDF, image %.1f MiB\n", files,
                static_cast<double>(imageBytes) / 1048576.0);
    std::printf("  builder + stream to /dev/null: %.3f s\n", ours);
    std::printf("  genisoimage -quiet -J -udf:    %.3f s\n", theirs);
    std::printf("  ratio ours/genisoimage: %.2f (target <= 1.00)\n", ours / theirs);

    // 3. Memory per file.
    int64_t heap = 0;
    int64_t fileCount = 0;
    // A fresh image is laid out here only to read the heap delta and the file count the image
    // reports.
    StreamToNull(tree, &heap, &fileCount);
    auto perFile = [&fileCount](double bytes) { return bytes / static_cast<double>(fileCount); };
    const double names = static_cast<double>(NameBytes(tree));
    // Taking the raw name bytes, and then every stored copy, away from the heap splits the
    // per-file cost into what the names need and the rest.
    const double stored = static_cast<double>(NameBytes(tree, true));
    std::printf("heap after layout: %.1f bytes per file in all; beyond the names %.1f (target "
                "<= 512); beyond every stored copy of the names %.1f\n",
                perFile(static_cast<double>(heap)), perFile(static_cast<double>(heap) - names),
                perFile(static_cast<double>(heap) - stored));

    // The same count of files spread over many small folders, where folder overhead shows.
    const std::string spread = work + "/spread";
    // With 4 files per sub folder, 100,000 files make 25,000 folders, so the cost per folder shows
    // up in the per-file figure.
    MakeTree(spread, files, 4);
    // heap and fileCount are overwritten with the figures for the spread tree.
    StreamToNull(spread, &heap, &fileCount);
    const double spreadNames = static_cast<double>(NameBytes(spread));
    const double spreadStored = static_cast<double>(NameBytes(spread, true));
    std::printf("heap with %d files in folders of 4: %.1f bytes per file in all; beyond the "
                "names %.1f; beyond every stored copy of the names %.1f\n",
                files, perFile(static_cast<double>(heap)),
                perFile(static_cast<double>(heap) - spreadNames),
                perFile(static_cast<double>(heap) - spreadStored));

    // 2. Large files.
    struct statvfs fs;
    // largeMib << 21 is twice the data in bytes, so 2048 MiB needs 4 GiB free.
    if (statvfs(work.c_str(), &fs) == 0 && static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize <
                                               (static_cast<uint64_t>(largeMib) << 21)) {
        std::printf("large files: skipped, not enough free disk for %d MiB\n", largeMib);
        return 0;
    }
    const std::string large = work + "/large-" + std::to_string(largeMib);
    std::vector<std::string> catArgs = {"cat"};
    // Each file gets largeMib / count whole MiB, for example 2048 / 8 = 256. Any remainder of the
    // division is dropped.
    const int count = 8;
    // As with the tree, the .complete marker written at the end lets later runs reuse finished
    // files.
    if (access((large + "/.complete").c_str(), F_OK) != 0) {
        RunQuiet({"rm", "-rf", large});
        mkdir(large.c_str(), 0755);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (int f = 0; f < count; ++f) {
            const std::string path = large + "/part" + std::to_string(f) + ".bin";
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            for (int m = 0; m < largeMib / count; ++m) {
                // Changing the first byte for each megabyte makes consecutive blocks of one file
                // differ.
                block[0] = static_cast<char>(m + f);
                if (write(fd, block.data(), block.size()) < 0)
                    break;
            }
            close(fd);
        }
        WriteFile(large + "/.complete", "", 0);
    }
    for (int f = 0; f < count; ++f)
        catArgs.push_back(large + "/part" + std::to_string(f) + ".bin");
    // Both warm-ups load the files into the page cache, so cat and the stream are timed on the
    // same cached data.
    RunQuiet(catArgs);
    StreamToNull(large);
    const double catTime = Best(3, [&] { RunQuiet(catArgs); });
    const double streamTime = Best(3, [&] { StreamToNull(large); });
    std::printf("large files: %d MiB in %d files\n", largeMib, count);
    std::printf("  cat to /dev/null:    %.3f s (%.0f MiB/s)\n", catTime, largeMib / catTime);
    std::printf("  stream to /dev/null: %.3f s (%.0f MiB/s)\n", streamTime, largeMib / streamTime);
    // catTime / streamTime is the speed ratio: a stream that takes twice as long as cat prints 50
    // %.
    std::printf("  stream speed relative to cat: %.0f %% (target >= 90 %%)\n",
                100.0 * catTime / streamTime);
    return 0;
}
