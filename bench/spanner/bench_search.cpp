// The search against a plain loop doing the same shuffles and next-fit simulations and nothing
// else, on the same 32-bit indices and 32-bit remainder: what the search adds around its loop
// must be nearly free (CPU time within 1.2 of the plain loop's).
#include "bench/spanner/CNullHost.h"
#include "platform/common/CRuntimeRandom.h"
#include "spanner/packing/CDiskPacker.h"
#include "spanner/packing/CReorderSearch.h"

#include <benchmark/benchmark.h>
#include <deque>
#include <numeric>

namespace {

constexpr uint32_t kTries = 30000;

// Units of a third of a disk less 2 MB: three to a disk whatever the order, wasting a few
// disks' worth in all, so the search can never stop early.
struct Workload
{
    std::deque<FileRecord> records;
    std::deque<std::string> names;
    std::vector<PackUnit> units;

    explicit Workload(size_t count, int64_t diskBytes)
    {
        for (size_t i = 0; i < count; ++i) {
            names.push_back("/src/unit-" + std::to_string(i));
            const int64_t size = diskBytes / 3 - 2 * 1048576 - static_cast<int64_t>(i % 7) * 1024;
            records.push_back(FileRecord{names.back(), size});
            units.push_back(PackUnit{names.back(), "/src/", std::span(&records.back(), 1), size});
        }
    }
};

constexpr int64_t kDiskBytes = int64_t{4481} * 1048576;

void BM_ReorderSearch(benchmark::State& state)
{
    const Workload work(static_cast<size_t>(state.range(0)), kDiskBytes);
    CNullHost host;
    CDiskPacker packer(host);
    CReorderSearch search(host, packer);
    search.SetSeed(1);
    search.SetTries(kTries);
    for (auto _ : state) {
        benchmark::DoNotOptimize(search.ReorderSearch(work.units));
    }
    state.counters["messages"] = host.messages;
}

void BM_PlainLoop(benchmark::State& state)
{
    const Workload work(static_cast<size_t>(state.range(0)), kDiskBytes);
    const uint64_t diskKB = static_cast<uint64_t>(kDiskBytes) / 1024;
    std::vector<uint32_t> sizes;
    for (const PackUnit& unit : work.units) {
        sizes.push_back(static_cast<uint32_t>(unit.totalSize / 1024));
    }
    for (auto _ : state) {
        CRuntimeRandom random(1);
        std::vector<uint32_t> perm(sizes.size());
        std::iota(perm.begin(), perm.end(), uint32_t{0});
        const auto n = static_cast<uint32_t>(perm.size());
        uint64_t best = ~uint64_t{0};
        for (uint32_t t = 0; t < kTries; ++t) {
            for (uint32_t p = 0; p < n; ++p) {
                std::swap(perm[p], perm[static_cast<uint32_t>(random.Rand()) % n]);
            }
            uint64_t used = 0;
            uint64_t waste = 0;
            for (const uint32_t u : perm) {
                if (used + sizes[u] > diskKB) {
                    waste += diskKB - used;
                    used = sizes[u];
                } else {
                    used += sizes[u];
                }
            }
            best = std::min(best, waste + diskKB - used);
        }
        benchmark::DoNotOptimize(best);
    }
}

// Shift and Ctrl held: thirty million tries. Run on its own with
//   bench_search --benchmark_filter=ShiftCtrl
void BM_ShiftCtrl(benchmark::State& state)
{
    const Workload work(static_cast<size_t>(state.range(0)), kDiskBytes);
    CNullHost host;
    CDiskPacker packer(host);
    CReorderSearch search(host, packer);
    search.SetSeed(1);
    search.SetTries(CReorderSearch::TriesForKeys({true, true}));
    for (auto _ : state) {
        benchmark::DoNotOptimize(search.ReorderSearch(work.units));
    }
}

} // namespace

BENCHMARK(BM_ReorderSearch)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainLoop)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ShiftCtrl)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
