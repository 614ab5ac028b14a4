// Google Benchmark timings of the image stream: reading file data through the stream and
// generating the UDF file entries of a large folder.
#include "platform/fsimage/CFileSystemImage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Creates a fresh temporary folder of files filled with 'q'. mkdtemp fills in the XXXXXX of the
// pattern in place.
std::string MakeFolder(int files, size_t bytesEach)
{
    char pattern[] = "/tmp/fsimage-gbench-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    std::vector<char> data(bytesEach, 'q');
    for (int i = 0; i < files; ++i) {
        const std::string path = folder + "/f" + std::to_string(i);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Each file is written with a single write call, and a short write is not retried.
        if (write(fd, data.data(), data.size()) < 0)
            std::abort();
        close(fd);
    }
    return folder;
}

void ReadImage(benchmark::State& state, int files, size_t bytesEach)
{
    const std::string folder = MakeFolder(files, bytesEach);
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t total = 0;
    for (auto _ : state) {
        // The image is built anew in every iteration, so laying out the folder is timed together
        // with streaming it.
        CFileSystemImage image;
        image.SetFileSystemsToCreate(kFsiFileSystemAll);
        image.GetRoot()->AddTree(folder, false);
        std::unique_ptr<CFsiImageStream> stream;
        image.CreateResultImage(&stream);
        uint32_t got = 0;
        // Reads continue until Read reports zero bytes. The result codes of CreateResultImage and
        // Read are not checked.
        do {
            stream->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
            total += got;
        } while (got > 0);
    }
    // total adds up the bytes of every iteration, which matches the iteration count Google
    // Benchmark uses to turn this into a rate.
    state.SetBytesProcessed(static_cast<int64_t>(total));
    std::system(("rm -rf '" + folder + "'").c_str());
}

void BM_StreamLargeFiles(benchmark::State& state)
{
    // Four files of 64 MiB, 256 MiB in all, where copying the data should dominate.
    ReadImage(state, 4, 64 << 20);
}
void BM_StreamManySmallFiles(benchmark::State& state)
{
    // 5,000 files of 100 bytes each, where the cost per file dominates.
    ReadImage(state, 5000, 100);
}

} // namespace

BENCHMARK(BM_StreamLargeFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamManySmallFiles)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
