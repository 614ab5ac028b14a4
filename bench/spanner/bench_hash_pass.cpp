// The ISO and project back ends' hashing pass over every file below a folder, as one disk:
// prints its time in seconds (the best of `runs`), for bench/spanner/hashing.sh to set beside
// other tools over the same files.
//   bench_hash_pass FOLDER [RUNS]
#include "bench/spanner/CNullHost.h"
#include "spanner/output/DiskChecksums.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_hash_pass FOLDER [RUNS]\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<DiskEntry> entries;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) {
            entries.push_back(DiskEntry{
                item.path().string(), item.path().lexically_relative(root).string(), -1, 0, false});
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const DiskEntry& a, const DiskEntry& b) { return a.discPath < b.discPath; });
    double best = 1e100;
    for (int run = 0; run < runs; ++run) {
        CNullHost host;
        const auto start = std::chrono::steady_clock::now();
        const std::optional<std::string> list = HashDiskFiles(host, entries, "Disk_00");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!list || host.messages > 0) {
            std::fprintf(stderr, "the hashing pass failed\n");
            return 1;
        }
        best = std::min(best, seconds);
    }
    std::printf("%.3f\n", best);
    return 0;
}
