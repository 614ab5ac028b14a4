// Recovery data: encoding alone (protected bytes per second, sectors added in image order as an
// image streams), and repairing an image with 5 % of its sectors damaged against reading it once,
// both from the disk (the page cache dropped first). MAVREL_BENCH_RECOVERY_MB sets the image
// size (default 1024), MAVREL_BENCH_DIR where the image files go (default /tmp).

#include "platform/recovery/RecoveryCode.h"
#include "platform/recovery/RecoveryLayout.h"
#include "platform/recovery/RecoveryRepair.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Sectors go to the encoder in blocks of kBlockSectors.
constexpr size_t kSector = kRecoverySectorBytes;
constexpr size_t kBlockSectors = 1024;
constexpr int kPercent = kDefaultRecoveryPercent;

uint64_t ImageMegabytes()
{
    const char* value = std::getenv("MAVREL_BENCH_RECOVERY_MB");
    // A value that is not a number makes strtoull return 0.
    return value != nullptr ? std::strtoull(value, nullptr, 10) : 1024;
}

std::string BenchFolder()
{
    const char* value = std::getenv("MAVREL_BENCH_DIR");
    return value != nullptr ? value : "/tmp";
}

std::vector<uint8_t> RandomBytes(size_t bytes)
{
    std::vector<uint8_t> data(bytes);
    // The fixed seed makes every run hash the same data. Fewer than 8 leftover bytes at the end
    // stay zero.
    std::mt19937_64 random(5);
    for (size_t i = 0; i + 8 <= bytes; i += 8) {
        const uint64_t word = random();
        std::memcpy(data.data() + i, &word, 8);
    }
    return data;
}

void BM_Encode(benchmark::State& state)
{
    // The image size in MB, turned into a count of whole sectors.
    const uint64_t total = ImageMegabytes() * 1024 * 1024 / kSector;
    const uint64_t protectedSectors = ProtectedSectorsFitting(total, kPercent);
    // image counts the protected sectors plus the recovery sectors RecoverySectors gives for them
    // at kPercent.
    const uint64_t image = protectedSectors + RecoverySectors(protectedSectors, kPercent);
    const std::vector<uint8_t> data = RandomBytes(protectedSectors * kSector);
    std::vector<uint8_t> out(kBlockSectors * kSector);
    // std::clock counts processor time of the whole process from here, across every iteration.
    const std::clock_t cpuStart = std::clock();
    for (auto _ : state) {
        // A fresh encoder for each iteration. range(0) is the file format described at the
        // registration.
        CRecoveryEncoder encoder(image, protectedSectors, kPercent,
                                 static_cast<uint32_t>(state.range(0)));
        // Sectors are added in image order, 1024 at a time, with a shorter last block: 2,500
        // protected sectors go in as 1024, 1024 and 452.
        for (uint64_t s = 0; s < protectedSectors; s += kBlockSectors) {
            const auto count =
                static_cast<size_t>(std::min<uint64_t>(kBlockSectors, protectedSectors - s));
            if (encoder.AddSectors(s, data.data() + s * kSector, count) != 0) {
                state.SkipWithError(encoder.GetError().c_str());
                return;
            }
        }
        // Reading out all the recovery bytes is part of the timed work, in chunks the size of out.
        for (uint64_t at = 0; at < encoder.RecoveryBytes(); at += out.size()) {
            const auto bytes =
                static_cast<uint32_t>(std::min<uint64_t>(out.size(), encoder.RecoveryBytes() - at));
            if (encoder.ReadAt(at, out.data(), bytes) != 0) {
                state.SkipWithError(encoder.GetError().c_str());
                return;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Only the protected data counts as processed. The recovery bytes read out are not added.
    const double bytes = static_cast<double>(state.iterations() * protectedSectors * kSector);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // The machine may be shared: the rate per second of processor time of all our threads,
    // times the cores, is what an idle machine gives.
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    state.counters["GB_per_cpu_s"] = bytes / cpuSeconds / 1e9;
}
// The argument is the file format: 1 has layer A alone, 2 adds layer B.
BENCHMARK(BM_Encode)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

bool WriteAll(int fd, const uint8_t* data, size_t bytes)
{
    // Loops over partial writes, and returns false on an error or a zero-byte write.
    while (bytes > 0) {
        const ssize_t put = write(fd, data, bytes);
        if (put <= 0) {
            return false;
        }
        data += put;
        bytes -= static_cast<size_t>(put);
    }
    return true;
}

// Writes the image with its recovery file last, then damages 5 % of its sectors in five
// scratches of 1 % each.
bool MakeDamagedImage(const std::string& path, uint64_t& imageSectors)
{
    const uint64_t total = ImageMegabytes() * 1024 * 1024 / kSector;
    const uint64_t protectedSectors = ProtectedSectorsFitting(total, kPercent);
    imageSectors = protectedSectors + RecoverySectors(protectedSectors, kPercent);
    // Uses the same sizes as BM_Encode, with the encoder's default format.
    CRecoveryEncoder encoder(imageSectors, protectedSectors, kPercent);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    std::mt19937_64 random(9);
    std::vector<uint8_t> block(kBlockSectors * kSector);
    bool ok = true;
    // Each block is generated, fed to the encoder and written before the next, so the whole image
    // is never held in memory. The loop stops at the first failure.
    for (uint64_t s = 0; ok && s < protectedSectors; s += kBlockSectors) {
        const auto count =
            static_cast<size_t>(std::min<uint64_t>(kBlockSectors, protectedSectors - s));
        for (size_t i = 0; i + 8 <= count * kSector; i += 8) {
            const uint64_t word = random();
            std::memcpy(block.data() + i, &word, 8);
        }
        ok = encoder.AddSectors(s, block.data(), count) == 0 &&
             WriteAll(fd, block.data(), count * kSector);
    }
    // The recovery data goes straight after the protected sectors, at the end of the file.
    for (uint64_t at = 0; ok && at < encoder.RecoveryBytes(); at += block.size()) {
        const auto bytes =
            static_cast<uint32_t>(std::min<uint64_t>(block.size(), encoder.RecoveryBytes() - at));
        ok = encoder.ReadAt(at, block.data(), bytes) == 0 && WriteAll(fd, block.data(), bytes);
    }
    // Each scratch is imageSectors / 100 sectors of zeros.
    const std::vector<uint8_t> zeros(imageSectors / 100 * kSector, 0);
    for (int scratch = 0; ok && scratch < 5; ++scratch) {
        // Scratch k starts at k/5 of the image plus 1/20. With 1,000 sectors the scratches start
        // at 50, 250, 450, 650 and 850, ten sectors each, 50 sectors in all.
        const uint64_t at = imageSectors / 5 * static_cast<uint64_t>(scratch) + imageSectors / 20;
        ok = pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(at * kSector)) ==
             static_cast<ssize_t>(zeros.size());
    }
    // The data is forced to disk so the later cache drops leave nothing that has to be read back
    // from memory.
    ok = ok && fsync(fd) == 0;
    close(fd);
    return ok;
}

// Drops the file's pages from the cache so the next read comes from the disk.
void DropCache(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // Dirty pages are written out first, because POSIX_FADV_DONTNEED drops only clean pages.
        fdatasync(fd);
        // A length of 0 means the advice covers from offset 0 to the end of the file.
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

double SecondsToRead(const std::string& path)
{
    DropCache(path);
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Reads 4096 sectors per call and stops at the end of the file or on an error. Opening the
    // file is inside the timing.
    std::vector<uint8_t> block(kBlockSectors * kSector * 4);
    while (read(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RepairAgainstRead(benchmark::State& state)
{
    const std::string damaged = BenchFolder() + "/bench_recovery_damaged.img";
    const std::string repaired = BenchFolder() + "/bench_recovery_repaired.img";
    uint64_t imageSectors = 0;
    // A partly written image is removed before the benchmark is skipped.
    if (!MakeDamagedImage(damaged, imageSectors)) {
        state.SkipWithError("could not write the image");
        unlink(damaged.c_str());
        return;
    }
    double readSeconds = 0;
    double repairSeconds = 0;
    double repairCpuSeconds = 0;
    SRepairReport report;
    for (auto _ : state) {
        // Removes the repaired image left by the previous iteration.
        unlink(repaired.c_str());
        readSeconds += SecondsToRead(damaged);
        // The timed read has just loaded the image into the cache, so it is dropped again before
        // the repair.
        DropCache(damaged);
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpuStart = std::clock();
        std::string error;
        const int32_t result = RepairImage(damaged, repaired, {}, report, error);
        // The processor time is added before the result is checked. The wall time is added only
        // for a repair that succeeds.
        repairCpuSeconds += static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        if (result != 0) {
            state.SkipWithError(error.c_str());
            break;
        }
        repairSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    unlink(damaged.c_str());
    unlink(repaired.c_str());
    const auto runs = static_cast<double>(state.iterations());
    state.counters["read_s"] = readSeconds / runs;
    state.counters["repair_s"] = repairSeconds / runs;
    // The ratio of the two sums equals the ratio of their means. Above 1 means the repair took
    // longer than a plain read.
    state.counters["ratio"] = repairSeconds / readSeconds;
    // Processor time of all threads: on a shared machine the wall time waits for the others.
    state.counters["repair_cpu_s"] = repairCpuSeconds / runs;
    // report holds the figures from the last repair.
    state.counters["damaged"] = static_cast<double>(report.damaged);
    state.counters["sectors"] = static_cast<double>(imageSectors);
}
BENCHMARK(BM_RepairAgainstRead)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
