// What the progress events cost: per event in isolation, and their share of a real image
// write on a libburn pseudo-drive (the sink's time against the write's wall time). The second
// argument turns the read-back verification on, so its hashing shows in the write's rate.

#include "burner/device/CDiscFormatData.h"
#include "burner/device/CDiscFormatDataEvent.h"
#include "burner/device/CRecorderDevice.h"
#include "platform/recording/ChunkHash.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Adds every event to received so the calls have a visible effect, and answers each one with 1.
class CAnsweringWindow : public IBurnProgressWindow
{
public:
    int64_t received = 0;
    intptr_t SendBurnProgress(int32_t action, const BurnProgressInfo* info) override
    {
        received += action + info->lastWrittenLba;
        return 1;
    }
};

void BM_EventForwarding(benchmark::State& state)
{
    // The writer is never set up. It is only passed through to Update.
    CDataWriter writer;
    CAnsweringWindow window;
    auto sink = CDiscFormatDataEvent::CreateEventSink();
    sink->SetNotifyWindow(&window);
    WriteProgress progress;
    progress.action = kActionWriting;
    progress.sectorCount = 1000000;
    for (auto _ : state) {
        // Each event carries a new position against the fixed count of 1,000,000 sectors.
        ++progress.lastWrittenLba;
        sink->Update(writer, progress);
    }
    // Keeps the sum alive so the forwarding loop cannot be optimised away.
    benchmark::DoNotOptimize(window.received);
}
BENCHMARK(BM_EventForwarding);

// Stands in for image data of a given size at almost no cost, so the write's time goes to the
// recorder and the events.
class CBenchPatternStream : public IRecordingStream
{
public:
    explicit CBenchPatternStream(uint64_t bytes) : size(bytes) {}
    uint64_t GetSize() const override { return size; }
    int32_t Read(uint8_t* buffer, uint32_t bytes, uint32_t* bytesRead) override
    {
        *bytesRead = static_cast<uint32_t>(std::min<uint64_t>(bytes, size - position));
        // Only every eighth byte is written, with the low byte of its offset. The other bytes keep
        // whatever the buffer held.
        for (uint32_t i = 0; i < *bytesRead; i += 8)
            buffer[i] = static_cast<uint8_t>(position + i);
        position += *bytesRead;
        return kRecOk;
    }

private:
    uint64_t size;
    uint64_t position = 0;
};

// Forwards to the device layer's sink and times it.
class CTimedSink : public IDataWriterEvents
{
public:
    explicit CTimedSink(IDataWriterEvents& target) : inner(target) {}
    std::chrono::nanoseconds spent{0};
    int64_t events = 0;
    // Only the inner sink's time is counted, including its call into the window. The writer's own
    // work is outside spent.
    void Update(CDataWriter& writer, const WriteProgress& progress) override
    {
        auto start = std::chrono::steady_clock::now();
        inner.Update(writer, progress);
        spent += std::chrono::steady_clock::now() - start;
        ++events;
    }

private:
    IDataWriterEvents& inner;
};

void BM_ImageWriteEventShare(benchmark::State& state)
{
    // range(0) is in MiB, so 512 gives 536,870,912 bytes.
    const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 20;
    char folder[] = "/tmp/korvex-bench-XXXXXX";
    std::string path = std::string(mkdtemp(folder)) + "/bench.iso";
    double share = 0;
    int64_t events = 0;
    for (auto _ : state) {
        CRecorderDevice device;
        device.Initialize("image:BD-R:" + path);
        CDataWriter writer;
        writer.SetRecorder(device.GetInterface());
        // range(1) is the verification level, 0 or 1 in the two registrations below.
        writer.SetVerificationLevel(static_cast<int32_t>(state.range(1)));
        CAnsweringWindow window;
        auto sink = CDiscFormatDataEvent::CreateEventSink();
        sink->SetNotifyWindow(&window);
        CTimedSink timed(*sink);
        // Events travel from the writer to the timing wrapper, then to the real sink and finally
        // to the window.
        writer.Advise(&timed);
        CBenchPatternStream stream(bytes);
        auto start = std::chrono::steady_clock::now();
        int32_t result = writer.Write(&stream);
        auto wall = std::chrono::steady_clock::now() - start;
        if (result < 0)
            state.SkipWithError("write failed");
        // The share is the sink's time divided by the write's wall time. Only the last iteration's
        // figure is reported.
        share = static_cast<double>(timed.spent.count()) / wall.count();
        events = timed.events;
        // Removing the image after each write means every iteration starts with no image file.
        unlink(path.c_str());
    }
    rmdir(folder);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["events"] = static_cast<double>(events);
    state.counters["event_share_pct"] = share * 100;
}
// 512 MiB without read-back and with it, three iterations each, so the two rates can be compared.
BENCHMARK(BM_ImageWriteEventShare)
    ->Args({512, 0})
    ->Args({512, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The read-back hash alone, as the write feeds it: it must stay well above any drive's rate.
void BM_ChunkHash(benchmark::State& state)
{
    std::vector<uint8_t> data(size_t{64} << 20);
    for (size_t i = 0; i < data.size(); ++i) {
        // Every byte depends on its index, so the 64 MiB are not all one value.
        data[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    }
    for (auto _ : state) {
        // A new hasher for every iteration means each one hashes the full 64 MiB, ending with
        // Finish.
        CChunkHasher hasher;
        hasher.Add(data.data(), data.size());
        hasher.Finish();
        benchmark::DoNotOptimize(hasher.GetHashes().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ChunkHash)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
