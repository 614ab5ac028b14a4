// Drops one folder the way the window does and reports the time and the memory per file kept
// beyond the paths' own bytes. bench/spanner/scan_vs_find.sh runs it beside find.
#include "bench/spanner/CNullHost.h"
#include "spanner/catalogue/CSourceCatalogue.h"

#include <chrono>
#include <cstdio>
#include <malloc.h>

namespace {

// Heap in use, the large blocks malloc maps on their own included.
size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_scan FOLDER\n");
        return 2;
    }
    CNullHost host;
    CSourceCatalogue catalogue(host);
    const size_t before = HeapInUse();
    const auto start = std::chrono::steady_clock::now();
    catalogue.AddDroppedPaths({argv[1]});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t after = HeapInUse();

    size_t files = 0;
    size_t pathBytes = 0;
    for (const SourceItem& item : catalogue.Sources()) {
        for (const FileRecord& record : item.files) {
            ++files;
            pathBytes += record.path.size();
        }
    }
    const double perFile =
        files == 0 ? 0.0 : (static_cast<double>(after - before) - pathBytes) / files;
    std::printf("files %zu seconds %.4f bytes_per_file_beyond_paths %.1f\n", files, seconds,
                perFile);
    return 0;
}
