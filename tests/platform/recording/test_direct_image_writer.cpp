// The direct image writer on real files: the bytes, the events, cancel, a full file system, and
// a target that appears while the image is written.

#include "RecordingTestSupport.h"

#include "platform/recording/DirectImageWriter.h"
#include "platform/recording/ImageFileRecorder.h"
#include "tests/support/FileBytes.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;

// The pattern, with a hook before each read at the offset it starts from; notes any read that
// asks for less than whole sectors.
class CWatchedStream : public CPatternStream
{
public:
    using CPatternStream::CPatternStream;

    std::function<void(uint64_t)> beforeRead;
    std::chrono::microseconds pause{0};
    bool askedPartSector = false;
    uint64_t offset = 0;

    int32_t Read(uint8_t* buffer, uint32_t bytes, uint32_t* bytesRead) override
    {
        askedPartSector = askedPartSector || bytes % 2048 != 0;
        if (beforeRead) {
            beforeRead(offset);
        }
        if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        }
        const int32_t result = CPatternStream::Read(buffer, bytes, bytesRead);
        offset += *bytesRead;
        return result;
    }
};

class DirectImageWriterTest : public ::testing::Test
{
protected:
    int32_t WriteImage(const std::string& path, IRecordingStream& stream, CEventLog& log,
                       const CDirectImageWriter& writer, bool verify = false)
    {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0) << path;
        WriteOptions options;
        options.verify = verify;
        log.cancel = &cancel;
        const int32_t result = writer.Write(fd, options, stream, log, cancel);
        close(fd);
        return result;
    }

    int32_t Record(const std::string& id, IRecordingStream& stream, CEventLog& log,
                   bool verify = false, std::shared_ptr<CImageDestination> destination = {})
    {
        const size_t colon = id.find(':', 6);
        const std::string type = id.substr(6, colon == std::string::npos ? colon : colon - 6);
        const std::string target = colon == std::string::npos ? "" : id.substr(colon + 1);
        CImageFileRecorder recorder(*FindImageMedium(type), target,
                                    destination ? destination
                                                : std::make_shared<CImageDestination>());
        WriteOptions options;
        options.verify = verify;
        log.cancel = &cancel;
        lastImage.clear();
        const int32_t result = recorder.WriteStream(options, stream, log, cancel);
        lastImage = recorder.GetLastImagePath();
        return result;
    }

    CRecorderTempFolder temp;
    std::atomic<bool> cancel{false};
    std::string lastImage;
};

// Every size at the edges of sectors and of the ring's buffers, through a ring of small buffers
// so that it is used round and round.
TEST_F(DirectImageWriterTest, TheFileIsTheStreamByteForByte)
{
    const CDirectImageWriter writer(64 * kKiB, 3);
    for (const uint64_t size : {uint64_t{1}, uint64_t{2047}, uint64_t{2049}, 64 * kKiB, 192 * kKiB,
                                192 * kKiB + 2048, 1 * kMiB + 1000, 3 * kMiB - 1}) {
        SCOPED_TRACE(size);
        for (const bool verify : {false, true}) {
            const std::string path = temp.Path("image-" + std::to_string(verify));
            unlink(path.c_str());
            CWatchedStream stream(size);
            CEventLog log;
            ASSERT_EQ(WriteImage(path, stream, log, writer, verify), kRecOk);
            EXPECT_TRUE(FileHoldsPattern(path, size));
            EXPECT_FALSE(stream.askedPartSector);
        }
    }
}

// Through the recorder at the top speed, with its own large buffers: three of them and more.
TEST_F(DirectImageWriterTest, TheRecorderWritesExactlyTheImage)
{
    const uint64_t size = 3 * CDirectImageWriter::kBufferBytes + 5 * kMiB + 777;
    CPatternStream stream(size);
    CEventLog log;
    ASSERT_EQ(Record("image:DVD+R:" + temp.Path("exact.iso"), stream, log, true), kRecOk);
    EXPECT_TRUE(FileHoldsPattern(temp.Path("exact.iso"), size));
    EXPECT_EQ(temp.Names(), std::vector<std::string>{"exact.iso"});
}

// A slow stream, so that the write is watched many times: the counts only rise, the buffer
// figures add up, and 100 % is shown once, just before the image is flushed.
TEST_F(DirectImageWriterTest, ProgressRisesAndReachesTheEndOnce)
{
    const uint64_t size = 2 * kMiB + 100;
    const auto sectors = static_cast<int32_t>((size + 2047) / 2048);
    const CDirectImageWriter writer(256 * kKiB, 3);
    CWatchedStream stream(size);
    stream.pause = std::chrono::milliseconds(60); // about 0.5 s for the stream
    CEventLog log;
    ASSERT_EQ(WriteImage(temp.Path("slow.iso"), stream, log, writer, true), kRecOk);

    std::vector<int32_t> actions;
    int32_t lastWritten = 0;
    int atTheEnd = 0;
    int writing = 0;
    for (const WriteProgress& event : log.events) {
        if (actions.empty() || actions.back() != event.action) {
            actions.push_back(event.action);
        }
        if (event.action != kActionWriting) {
            continue;
        }
        ++writing;
        EXPECT_EQ(event.sectorCount, sectors);
        EXPECT_GE(event.lastWrittenLba, lastWritten);
        EXPECT_GE(event.lastReadLba, event.lastWrittenLba);
        EXPECT_EQ(event.totalSystemBuffer, static_cast<int32_t>(kKiB * 256 * 3));
        EXPECT_EQ(event.usedSystemBuffer + event.freeSystemBuffer, event.totalSystemBuffer);
        EXPECT_GE(event.usedSystemBuffer, 0);
        lastWritten = event.lastWrittenLba;
        atTheEnd += event.lastWrittenLba == sectors ? 1 : 0;
    }
    EXPECT_GE(writing, 3);
    EXPECT_EQ(atTheEnd, 1);
    EXPECT_EQ(lastWritten, sectors);
    EXPECT_EQ(actions,
              (std::vector<int32_t>{kActionValidating, kActionInitializing, kActionWriting,
                                    kActionFinalizing, kActionVerifying, kActionCompleted}));
}

// Cancelled anywhere, the write ends with kRecCancelled and leaves neither the image nor its
// hidden partial file.
TEST_F(DirectImageWriterTest, CancelAnywhereLeavesNothing)
{
    const uint64_t size = 2 * CDirectImageWriter::kBufferBytes + 3 * kMiB + 100;
    struct SCase
    {
        const char* name;
        uint64_t cancelAtByte; // before the stream read from here on
        int32_t cancelAtAction;
    };
    const SCase cases[] = {
        {"before the first read", 0, -1},
        {"inside the first buffer", 2 * kMiB, -1},
        {"in the middle", CDirectImageWriter::kBufferBytes + 1 * kMiB, -1},
        {"at the last read", size - size % kMiB, -1},
        {"while flushing", UINT64_MAX, kActionFinalizing},
        {"while verifying", UINT64_MAX, kActionVerifying},
    };
    for (const SCase& item : cases) {
        SCOPED_TRACE(item.name);
        cancel = false;
        CWatchedStream stream(size);
        stream.beforeRead = [&](uint64_t offset) {
            if (offset >= item.cancelAtByte) {
                cancel = true;
            }
        };
        CEventLog log;
        log.cancelWhen = [&](const WriteProgress& event) {
            return event.action == item.cancelAtAction;
        };
        EXPECT_EQ(Record("image:DVD+R:" + temp.Path("cancelled.iso"), stream, log, true),
                  kRecCancelled);
        EXPECT_TRUE(temp.Names().empty());
    }
}

// A byte gone bad between the write and the read-back is found wherever it lies: the read-back
// reads several pieces at once, and each must be held against its own part of the hashes.
TEST_F(DirectImageWriterTest, TheReadBackFindsABadByteInAnyPiece)
{
    const uint64_t size = 13 * kMiB + 777; // pieces read side by side, and a short last one
    for (const uint64_t at : {uint64_t{5}, 4 * kMiB, 9 * kMiB + 3, size - 1}) {
        SCOPED_TRACE(at);
        const std::string path = temp.Path("bad-" + std::to_string(at));
        CPatternStream stream(size);
        CEventLog log;
        bool changed = false;
        log.cancelWhen = [&](const WriteProgress& event) {
            if (event.action == kActionFinalizing && !changed) {
                std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
                file.seekp(static_cast<std::streamoff>(at));
                file.put(static_cast<char>(~PatternByte(at)));
                changed = file.good();
            }
            return false;
        };
        EXPECT_EQ(WriteImage(path, stream, log, CDirectImageWriter(), true), kRecVerifyMismatch);
        EXPECT_TRUE(changed);
    }
}

// A signal that ends the program mid-write takes the hidden partial file with it.
TEST_F(DirectImageWriterTest, ASignalMidWriteLeavesNothing)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CWatchedStream stream(64 * kMiB);
        stream.pause = std::chrono::milliseconds(50); // seconds for the whole stream
        CEventLog log;
        Record("image:DVD+R:" + temp.Path("stopped.iso"), stream, log);
        _exit(0);
    }
    bool writing = false;
    for (int wait = 0; wait < 200 && !writing; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const std::string& name : temp.Names()) {
            writing = writing || name.rfind(".stopped.iso.partial-", 0) == 0;
        }
    }
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(writing);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(temp.Names().empty());
}

// A target that shows up while the image is written is kept: an explicit path fails, an
// automatic name moves on to the next copy name.
TEST_F(DirectImageWriterTest, ATargetThatAppearsMeanwhileIsKept)
{
    auto destination = std::make_shared<CImageDestination>();
    destination->SetFolder(temp.path);
    destination->SetLabel("Disk_00");
    struct SCase
    {
        std::string id;
        std::string planted;
        int32_t expected;
        std::vector<std::string> names;
    };
    const SCase cases[] = {
        {"image:CD-R:" + temp.Path("given.iso"), "given.iso", kRecFileExists, {"given.iso"}},
        {"image:CD-R", "Disk_00.iso", kRecOk, {"Disk_00 (2).iso", "Disk_00.iso"}},
    };
    for (const SCase& item : cases) {
        SCOPED_TRACE(item.id);
        CPatternStream stream(5 * kMiB);
        CEventLog log;
        log.cancelWhen = [&](const WriteProgress& event) {
            if (event.action == kActionFinalizing) {
                ::WriteFile(temp.Path(item.planted), "someone else's");
            }
            return false;
        };
        EXPECT_EQ(Record(item.id, stream, log, false, destination), item.expected);
        EXPECT_EQ(temp.Names(), item.names);
        EXPECT_EQ(ReadFile(temp.Path(item.planted)), "someone else's");
        if (item.expected == kRecOk) {
            EXPECT_EQ(lastImage, temp.Path("Disk_00 (2).iso"));
            EXPECT_TRUE(FileHoldsPattern(lastImage, 5 * kMiB));
        }
        for (const std::string& name : temp.Names()) {
            unlink(temp.Path(name).c_str());
        }
    }
}

// A file system that fills while the image is written: the write fails as a full disk does on
// every road, and nothing of the image is left. Needs a small tmpfs of its own, in a child with
// its own mount namespace (root only).
TEST_F(DirectImageWriterTest, AFullFileSystemFailsAndLeavesNothing)
{
    const std::string small = temp.Folder("small");
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", small.c_str(), "tmpfs", 0, "size=12m") != 0) {
            _exit(77);
        }
        CPatternStream stream(8 * kMiB);
        CEventLog log;
        // The space check passes; then someone else takes all but 2 MB.
        log.cancelWhen = [&](const WriteProgress& event) {
            if (event.action == kActionInitializing) {
                ::WriteFile(small + "/other", std::string(10 * kMiB, 'x'));
            }
            return false;
        };
        const int32_t result = Record("image:DVD+R:" + small + "/full.iso", stream, log);
        const char* text = RecordingResultText(result);
        std::string report = std::to_string(result) + "\n" + (text ? text : "(none)") + "\n";
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(small)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            report += name + " ";
        }
        const ssize_t written = write(channel[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(channel[1]);
    std::string report;
    char buffer[512];
    for (ssize_t count; (count = read(channel[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<size_t>(count));
    }
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The code and the words of a full disk written through libburn.
    EXPECT_EQ(report.substr(0, report.find('\n')), std::to_string(RecCodeFromLibburn(0x20148)));
    EXPECT_NE(report.find("\nCannot write desired amount of "), std::string::npos) << report;
    EXPECT_NE(report.find("(No space left on device)\n"), std::string::npos) << report;
    EXPECT_EQ(report.substr(report.rfind('\n') + 1), "other ");
}

} // namespace
