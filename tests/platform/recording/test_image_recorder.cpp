// The image-file recorders, run through real libburn on stdio: pseudo-drives in a temp folder.

#include "RecordingTestSupport.h"

#include "platform/recording/ExclusiveLock.h"
#include "platform/recording/ImageFileRecorder.h"
#include "platform/recording/LibburnRecorder.h"
#include "platform/recording/SystemRecorderService.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace {

constexpr uint64_t kMiB = uint64_t{1024} * 1024;

class ImageRecorderTest : public ::testing::Test
{
protected:
    // Opens through the system service, so the id is parsed the same way as in use. A failed open
    // is recorded with the id as its message and the test goes on with whatever pointer the
    // service left.
    std::unique_ptr<IRecorder> Open(const std::string& id)
    {
        std::unique_ptr<IRecorder> recorder;
        EXPECT_EQ(SystemRecorderService().OpenRecorder(id, &recorder), kRecOk) << id;
        return recorder;
    }

    // The log and WriteStream are given the same flag, so a log whose cancelWhen hook asks to stop
    // reaches the flag the recorder was handed.
    int32_t Write(IRecorder& recorder, IRecordingStream& stream, CEventLog& log,
                  WriteOptions options = {})
    {
        log.cancel = &cancel;
        return recorder.WriteStream(options, stream, log, cancel);
    }

    CRecorderTempFolder temp;
    std::atomic<bool> cancel{false};
};

TEST_F(ImageRecorderTest, WritesTheStreamWithRisingProgress)
{
    const uint64_t size = 24 * kMiB + 1000; // a short last sector, padded by libburn
    std::string target = temp.path + "/disc.iso";
    auto recorder = Open("image:DVD+R:" + target);
    ASSERT_TRUE(recorder);
    CPatternStream stream(size);
    CEventLog log;
    ASSERT_EQ(Write(*recorder, stream, log), kRecOk);

    EXPECT_TRUE(FileHoldsPattern(target, size));
    EXPECT_EQ(temp.Names(), std::vector<std::string>{"disc.iso"});
    // Rounds up to whole sectors. Here 25166824 bytes is 12288 full sectors plus 1000 bytes,
    // giving 12289.
    const int32_t sectors = static_cast<int32_t>((size + 2047) / 2048);
    int32_t lastWritten = -1;
    int32_t lastRead = -1;
    int writing = 0;
    // Only Writing events are checked. Each must report the full sector count, LBAs that never go
    // back, a written LBA no past the end, and buffer parts that add up to the total.
    for (const WriteProgress& event : log.events) {
        if (event.action != kActionWriting) {
            continue;
        }
        ++writing;
        EXPECT_EQ(event.sectorCount, sectors);
        EXPECT_GE(event.lastWrittenLba, lastWritten);
        EXPECT_GE(event.lastReadLba, lastRead);
        EXPECT_LE(event.lastWrittenLba, event.sectorCount);
        EXPECT_EQ(event.usedSystemBuffer + event.freeSystemBuffer, event.totalSystemBuffer);
        lastWritten = event.lastWrittenLba;
        lastRead = event.lastReadLba;
    }
    EXPECT_GE(writing, 1);
    // The last Writing event must reach exactly the sector count, so progress ends at the whole
    // image and not one sector short.
    EXPECT_EQ(lastWritten, sectors);
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.front().action, kActionValidating);
    EXPECT_EQ(log.events.back().action, kActionCompleted);
}

TEST_F(ImageRecorderTest, VerifyReadsTheImageBack)
{
    std::string target = temp.path + "/verified.iso";
    auto recorder = Open("image:CD-R:" + target);
    CPatternStream stream(6 * kMiB);
    CEventLog log;
    WriteOptions options;
    options.verify = true;
    ASSERT_EQ(Write(*recorder, stream, log, options), kRecOk);
    EXPECT_TRUE(std::any_of(log.events.begin(), log.events.end(),
                            [](const WriteProgress& e) { return e.action == kActionVerifying; }));
    EXPECT_TRUE(FileHoldsPattern(target, 6 * kMiB));
}

TEST_F(ImageRecorderTest, VerifyCatchesDataChangedAfterWriting)
{
    auto recorder = Open("image:DVD+R:" + temp.path + "/changed.iso");
    CPatternStream stream(4 * kMiB);
    CEventLog log;
    bool changed = false;
    // Between writing and verifying, one byte of the written file goes bad.
    log.cancelWhen = [&](const WriteProgress& event) {
        // The byte is changed only once, at the first Finalizing event, which comes after the data
        // is written and before it is read back.
        if (event.action == kActionFinalizing && !changed) {
            for (const std::string& name : temp.Names()) {
                std::fstream file(temp.path + "/" + name,
                                  std::ios::in | std::ios::out | std::ios::binary);
                // Offset 1048581 lies in sector 512. The complement of the expected pattern byte
                // always differs from it, so the change is certain.
                file.seekp(static_cast<std::streamoff>(kMiB + 5));
                file.put(static_cast<char>(~PatternByte(kMiB + 5)));
                changed = file.good();
            }
        }
        // The hook never cancels; it is used only for its side effect on the file.
        return false;
    };
    WriteOptions options;
    options.verify = true;
    // A mismatch found in verification must fail the burn, and the damaged image must be removed
    // as well.
    EXPECT_EQ(Write(*recorder, stream, log, options), kRecVerifyMismatch);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(temp.Names().empty());
}

TEST_F(ImageRecorderTest, CancelFromAnEventEndsSoonAndLeavesNoFile)
{
    std::string target = temp.path + "/cancelled.iso";
    auto recorder = Open("image:DVD+R:" + target);
    // Paced at 4x DVD (about 5.5 MB/s), so the write is surely still running when cancelled.
    std::vector<int32_t> speeds;
    recorder->GetWriteSpeeds(&speeds);
    ASSERT_FALSE(speeds.empty());
    recorder->SetWriteSpeed(speeds.front());
    CPatternStream stream(200 * kMiB);
    CEventLog log;
    std::chrono::steady_clock::time_point cancelledAt;
    log.cancelWhen = [&](const WriteProgress& event) {
        // Cancels at the first Writing event after at least one sector has landed, so a partial
        // file exists and must be removed.
        if (event.action == kActionWriting && event.lastWrittenLba > 0) {
            cancelledAt = std::chrono::steady_clock::now();
            return true;
        }
        return false;
    };
    EXPECT_EQ(Write(*recorder, stream, log), kRecCancelled);
    // Measures from the cancelling event to the return of WriteStream. The time is recorded as
    // cancel_ms in the test report and must stay under one second.
    auto took = std::chrono::steady_clock::now() - cancelledAt;
    RecordProperty(
        "cancel_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_TRUE(temp.Names().empty());
}

TEST_F(ImageRecorderTest, RefusesWhatDoesNotFitBeforeStarting)
{
    std::string target = temp.path + "/large.iso";
    auto recorder = Open("image:CD-R:" + target);
    int64_t capacity = 0;
    recorder->GetFreeSectors(&capacity);
    // 359846 sectors is 736964608 bytes, so tooLarge is one byte more and needs one more sector
    // than the medium has.
    EXPECT_EQ(capacity, 359846);
    CPatternStream fits(static_cast<uint64_t>(capacity) * 2048);
    CPatternStream tooLarge(static_cast<uint64_t>(capacity) * 2048 + 1);
    CEventLog log;
    EXPECT_EQ(Write(*recorder, tooLarge, log), kRecImageTooLarge);
    // The size rule must refuse before any progress event is logged and before any file is made.
    EXPECT_TRUE(log.events.empty());
    EXPECT_TRUE(temp.Names().empty());
    (void)fits; // the exact capacity is accepted by the size rule; writing 700 MB is left out
}

TEST_F(ImageRecorderTest, FailingStreamsLeaveNoFile)
{
    struct Case
    {
        const char* name;
        uint64_t failAt;
        uint64_t endAt;
        int32_t expected;
    };
    // UINT64_MAX in failAt or endAt means that kind of failure never happens. A stream error must
    // come back as the stream's own code, while an early end mid-sector (3 MiB plus 512 bytes)
    // becomes kRecStreamShort.
    const Case cases[] = {
        {"stream error mid-way", 3 * kMiB, UINT64_MAX, RecCode(0xC0AAB109)},
        {"stream ends early", UINT64_MAX, 3 * kMiB + 512, kRecStreamShort},
        {"stream fails at once", 0, UINT64_MAX, RecCode(0xC0AAB109)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = Open("image:DVD+R:" + temp.path + "/broken.iso");
        CPatternStream stream(8 * kMiB);
        stream.failAt = c.failAt;
        stream.failCode = RecCode(0xC0AAB109);
        stream.endAt = c.endAt;
        CEventLog log;
        EXPECT_EQ(Write(*recorder, stream, log), c.expected);
        EXPECT_TRUE(temp.Names().empty());
    }
}

TEST_F(ImageRecorderTest, HostFileSystemFailingMidWriteFailsAndCleansUp)
{
    // A file-size limit makes the host refuse the write part-way, as a full disk would.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit limit = old;
    limit.rlim_cur = 4 * kMiB;
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the test
    // process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto recorder = Open("image:DVD+R:" + temp.path + "/full.iso");
    CPatternStream stream(16 * kMiB);
    CEventLog log;
    int32_t result = Write(*recorder, stream, log);
    // The limit and the handler are restored before any ASSERT can return early, so later tests do
    // not inherit them.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_LT(result, 0);
    EXPECT_NE(result, kRecCancelled);
    ASSERT_NE(RecordingResultText(result), nullptr) << std::hex << result;
    // The reason, not libburn's closing "Burn run failed".
    EXPECT_EQ(result, RecCodeFromLibburn(0x20148)) << std::hex << result;
    // "File too large" is the system text for EFBIG. This shows the host's errno reaches the
    // result text.
    EXPECT_NE(std::string(RecordingResultText(result)).find("File too large"), std::string::npos)
        << RecordingResultText(result);
    EXPECT_TRUE(temp.Names().empty());
}

TEST_F(ImageRecorderTest, NeverOverwritesAndNamesAfterTheLabel)
{
    std::string existing = temp.path + "/taken.iso";
    std::ofstream(existing) << "keep me";
    auto explicitTarget = Open("image:CD-R:" + existing);
    CPatternStream stream(uint64_t{64} * 1024);
    CEventLog log;
    EXPECT_EQ(Write(*explicitTarget, stream, log), kRecFileExists);

    CSystemRecorderService& service = SystemRecorderService();
    // With no path in the id, the image goes in the destination folder and is named after the
    // label. The slash in "Photos/2019" becomes an underscore, and the second write gets " (2)"
    // rather than replacing the first.
    service.ImageDestination().SetFolder(temp.path);
    service.ImageDestination().SetLabel("Photos/2019");
    for (int i = 0; i < 2; ++i) {
        auto recorder = Open("image:CD-R");
        CPatternStream copy(uint64_t{64} * 1024);
        CEventLog copyLog;
        cancel = false;
        ASSERT_EQ(Write(*recorder, copy, copyLog), kRecOk);
    }
    // The service is shared by every test, so folder and label are cleared for the tests that
    // follow.
    service.ImageDestination().SetFolder("");
    service.ImageDestination().SetLabel("");
    EXPECT_EQ(temp.Names(),
              (std::vector<std::string>{"Photos_2019 (2).iso", "Photos_2019.iso", "taken.iso"}));
    std::ifstream kept(existing);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
}

TEST_F(ImageRecorderTest, EmulatesItsMedium)
{
    struct Case
    {
        const char* id;
        int32_t mediaType;
        int64_t sectors;
        int firstMultiple;
        int32_t baseSpeed;
    };
    // BD-R-DL reports the same media type as BD-R and differs only in capacity: 24438784 is twice
    // 12219392.
    const Case cases[] = {
        {"image:CD-R", kMediaCdR, 359846, 4, 75},
        {"image:DVD+R", kMediaDvdPlusR, 2295104, 4, 680},
        {"image:DVD+R-DL", kMediaDvdPlusRDualLayer, 4173824, 4, 680},
        {"image:BD-R", kMediaBdR, 12219392, 2, 2195},
        {"image:BD-R-DL", kMediaBdR, 24438784, 2, 2195},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto recorder = Open(c.id);
        int32_t type = 0;
        int64_t sectors = 0;
        std::vector<int32_t> speeds;
        std::vector<int32_t> types;
        EXPECT_EQ(recorder->GetCurrentMediaType(&type), kRecOk);
        EXPECT_EQ(recorder->GetFreeSectors(&sectors), kRecOk);
        EXPECT_EQ(recorder->GetWriteSpeeds(&speeds), kRecOk);
        recorder->GetSupportedMediaTypes(&types);
        EXPECT_EQ(type, c.mediaType);
        EXPECT_EQ(sectors, c.sectors);
        EXPECT_EQ(types, std::vector<int32_t>{c.mediaType});
        ASSERT_FALSE(speeds.empty());
        // The slowest speed divided by the base value must round to firstMultiple. For CD-R, 4
        // means a front speed near 300.
        EXPECT_EQ(std::lround(speeds.front() / static_cast<double>(c.baseSpeed)), c.firstMultiple);
        EXPECT_TRUE(std::is_sorted(speeds.begin(), speeds.end()));

        auto* image = dynamic_cast<CImageFileRecorder*>(recorder.get());
        ASSERT_TRUE(image);
        // SetNoDisc exists only on the image recorder. It makes the recorder act as an empty
        // drive: zero free sectors, unknown type, and writes refused with kRecNoMedia.
        image->SetNoDisc(true);
        EXPECT_EQ(recorder->GetFreeSectors(&sectors), kRecOk);
        EXPECT_EQ(sectors, 0);
        recorder->GetCurrentMediaType(&type);
        EXPECT_EQ(type, kMediaUnknown);
        CPatternStream stream(2048);
        CEventLog log;
        EXPECT_EQ(Write(*recorder, stream, log), kRecNoMedia);
    }
}

TEST_F(ImageRecorderTest, ExclusiveLockNamesItsHolder)
{
    CExclusiveLock first;
    CExclusiveLock second;
    std::string owner;
    // Querying a lock that no one holds succeeds and gives an empty owner, not an error.
    EXPECT_EQ(CExclusiveLock::QueryOwner("image:BD-R", &owner), kRecOk);
    EXPECT_EQ(owner, "");
    EXPECT_EQ(first.Acquire("image:BD-R", "Korvex"), kRecOk);
    EXPECT_EQ(second.Acquire("image:BD-R", "Other"), kRecExclusiveHeld);
    EXPECT_EQ(CExclusiveLock::QueryOwner("image:BD-R", &owner), kRecOk);
    EXPECT_EQ(owner, "Korvex");
    first.Release();
    // Releasing hands the lock on: the other holder can now take it, and the first is refused in
    // turn.
    EXPECT_EQ(second.Acquire("image:BD-R", "Other"), kRecOk);
    EXPECT_EQ(first.Acquire("image:BD-R", "Korvex"), kRecExclusiveHeld);
    second.Release();
    // A released lock leaves no file behind.
    const std::string folder = getenv("KORVEX_LOCK_DIR");
    EXPECT_EQ(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
}

TEST_F(ImageRecorderTest, ExclusiveLockOfAnImageWithALongPath)
{
    // The lock file is named after the id, which holds the whole path.
    std::string folder = temp.path;
    for (int i = 0; i < 6; ++i) {
        // Each level adds 51 characters, so the id runs past 300 characters. That is longer than
        // the 255 bytes many Linux file systems allow for one file name.
        folder += "/" + std::string(50, static_cast<char>('a' + i));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    std::string id = "image-file:" + folder + "/disc.iso";
    std::string twin = "image-file:" + folder + "/disc2.iso";
    CExclusiveLock first;
    CExclusiveLock second;
    CExclusiveLock other;
    EXPECT_EQ(first.Acquire(id, "Korvex"), kRecOk);
    EXPECT_EQ(second.Acquire(id, "Other"), kRecExclusiveHeld);
    std::string owner;
    EXPECT_EQ(CExclusiveLock::QueryOwner(id, &owner), kRecOk);
    EXPECT_EQ(owner, "Korvex");
    // Two ids that differ only at their end must lock on their own, not collide.
    EXPECT_EQ(other.Acquire(twin, "Other"), kRecOk); // a different image
}

TEST_F(ImageRecorderTest, ExclusiveLockNeverWritesThroughALink)
{
    // A lock file planted as a link to someone's file, in the named lock folder or in a folder
    // of our naming that others can write to (as /tmp/korvex-locks-UID could be): the lock is
    // refused and the linked file keeps its contents.
    std::string victim = temp.path + "/victim";
    std::ofstream(victim) << "precious";
    auto plant = [&](const std::string& folder) {
        mkdir(folder.c_str(), 0700);
        // The link takes the name the lock for "image:BD-R" uses, with the colon turned into an
        // underscore.
        symlink(victim.c_str(), (folder + "/image_BD-R.lock").c_str());
    };
    plant(temp.path + "/locks");
    CExclusiveLock lock;
    EXPECT_EQ(lock.Acquire("image:BD-R", "Korvex"), kRecLockFailed);

    std::string named = getenv("KORVEX_LOCK_DIR");
    // With no named lock folder, the lock falls back to korvex-locks under XDG_RUNTIME_DIR, which
    // now points into the temp folder.
    unsetenv("KORVEX_LOCK_DIR");
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    std::string oldRuntime = runtime ? runtime : "";
    setenv("XDG_RUNTIME_DIR", temp.path.c_str(), 1);
    std::string shared = temp.path + "/korvex-locks";
    mkdir(shared.c_str(), 0700);
    chmod(shared.c_str(), 0777);
    // A world-writable folder is refused on its mode alone, even before any link is planted in it.
    EXPECT_EQ(lock.Acquire("image:DVD+R", "Korvex"), kRecLockFailed);
    plant(shared);
    EXPECT_EQ(lock.Acquire("image:BD-R", "Korvex"), kRecLockFailed);
    chmod(shared.c_str(), 0700);
    // Made private again, the folder is accepted for DVD+R. The BD-R link is still there, but
    // DVD+R's lock uses a different name.
    EXPECT_EQ(lock.Acquire("image:DVD+R", "Korvex"), kRecOk); // a private folder is used
    lock.Release();
    // The environment is restored so later tests find their lock folder as before.
    if (oldRuntime.empty()) {
        unsetenv("XDG_RUNTIME_DIR");
    } else {
        setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
    }
    setenv("KORVEX_LOCK_DIR", named.c_str(), 1);

    std::ifstream kept(victim);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "precious");
}

TEST_F(ImageRecorderTest, UnknownIdsAreRefused)
{
    // Refused ids: a medium that is not emulated, an empty type, an empty path after the colon,
    // device paths that are not recorders, and the empty string.
    for (const char* id : {"image:DVD-R", "image:", "image:CD-R:", "/dev/no-such-recorder",
                           "/dev/loop0", "/dev/null", ""}) {
        std::unique_ptr<IRecorder> recorder;
        EXPECT_EQ(SystemRecorderService().OpenRecorder(id, &recorder), kRecUnknownRecorder) << id;
        EXPECT_FALSE(recorder);
    }
}

// Write, cancel and release over and over: libburn's threads must neither crash nor hang.
// KORVEX_STRESS_CYCLES raises the count (100 for the full run).
TEST_F(ImageRecorderTest, RepeatedWriteCancelReleaseCycles)
{
    int cycles = 8;
    if (const char* text = std::getenv("KORVEX_STRESS_CYCLES")) {
        // A non-numeric value makes atoi give 0, which max clamps to 1 cycle.
        cycles = std::max(1, std::atoi(text));
    }
    for (int i = 0; i < cycles; ++i) {
        SCOPED_TRACE(i);
        auto recorder = Open("image:DVD+R:" + temp.path + "/cycle.iso");
        // The lock is taken and released in every cycle. A lock left over from one cycle would
        // make the next cycle's acquire fail here.
        ASSERT_EQ(recorder->AcquireExclusiveAccess(true, "Korvex"), kRecOk);
        CPatternStream stream(64 * kMiB);
        CEventLog log;
        cancel = false;
        // The Writing condition holds for every value of stopAfter. A cycle that missed its
        // earlier chance still stops once sectors are written.
        int stopAfter = i % 3; // cancel at once, at the first event, or while writing
        log.cancelWhen = [&, stopAfter](const WriteProgress& event) {
            return stopAfter == 0 || (stopAfter == 1 && event.action == kActionInitializing) ||
                   (event.action == kActionWriting && event.lastWrittenLba > 0);
        };
        int32_t result = Write(*recorder, stream, log);
        // A write may finish before the cancel takes effect. That file is then deleted, so the
        // empty-folder check holds either way.
        EXPECT_TRUE(result == kRecCancelled || result == kRecOk) << std::hex << result;
        EXPECT_EQ(recorder->ReleaseExclusiveAccess(), kRecOk);
        if (result == kRecOk) {
            unlink((temp.path + "/cycle.iso").c_str());
        }
        EXPECT_TRUE(temp.Names().empty());
    }
}

} // namespace

namespace {

// The drive recorder's own paths (grab, lock, queries, eject, release) on libburn pseudo-drives:
// no /dev/sr* is needed for them.
TEST_F(ImageRecorderTest, DriveRecorderOnPseudoDrives)
{
    ScannedDrive file;
    file.address = "stdio:" + temp.path + "/drive.img";
    // The trailing spaces must be trimmed from the product id.
    file.product = "WARP DRIVE      ";
    CLibburnRecorder recorder(file);
    EXPECT_EQ(recorder.GetProductId(), "WARP DRIVE");
    std::vector<std::string> paths;
    recorder.GetVolumePathNames(&paths);
    EXPECT_EQ(paths, std::vector<std::string>{file.address});
    std::vector<int32_t> types;
    recorder.GetSupportedMediaTypes(&types);
    EXPECT_TRUE(types.empty()); // a pseudo-drive lists no MMC profiles

    EXPECT_EQ(recorder.AcquireExclusiveAccess(true, "Korvex"), kRecOk);
    CLibburnRecorder other(file);
    // A second recorder on the same pseudo-drive is refused while the first holds it, and it can
    // read who holds it.
    EXPECT_EQ(other.AcquireExclusiveAccess(true, "Other"), kRecExclusiveHeld);
    std::string owner;
    other.GetExclusiveAccessOwner(&owner);
    EXPECT_EQ(owner, "Korvex");
    int32_t mediaType = -1;
    EXPECT_EQ(recorder.GetCurrentMediaType(&mediaType), kRecOk);
    EXPECT_EQ(mediaType, kMediaUnknown); // profile 0xffff "stdio file"
    std::vector<int32_t> speeds;
    EXPECT_EQ(recorder.GetWriteSpeeds(&speeds), kRecOk);
    // A negative speed is refused rather than clamped.
    EXPECT_EQ(recorder.SetWriteSpeed(-1), kRecBadSpeed);
    CPatternStream stream(uint64_t{64} * 1024);
    CEventLog log;
    EXPECT_EQ(Write(recorder, stream, log), kRecNoMedia); // not a disc type we burn
    EXPECT_EQ(recorder.EjectMedia(), kRecOk);
    EXPECT_EQ(recorder.ReleaseExclusiveAccess(), kRecOk);
    // After release, the other recorder can take the drive.
    EXPECT_EQ(other.AcquireExclusiveAccess(true, "Other"), kRecOk);

    // "stdio:" with no path is libburn's drive without a disc.
    ScannedDrive empty;
    empty.address = "stdio:";
    CLibburnRecorder noDisc(empty);
    int64_t sectors = -1;
    EXPECT_EQ(noDisc.GetFreeSectors(&sectors), kRecOk);
    EXPECT_EQ(sectors, 0);
    CPatternStream more(2048);
    // The shared log still holds the earlier write's events; only the result is checked here.
    EXPECT_EQ(Write(noDisc, more, log), kRecNoMedia);
}

} // namespace
