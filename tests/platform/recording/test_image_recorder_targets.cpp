// What two image-file burns share: each target file is locked while it is written, nothing
// else, and the file is made with the mode the umask gives a new document.

#include "RecordingTestSupport.h"

#include "platform/recording/ImageFileRecorder.h"
#include "platform/recording/RecordingResult.h"

#include <chrono>
#include <future>
#include <sys/stat.h>

namespace {

constexpr uint64_t kImageBytes = uint64_t{4} << 20;

std::unique_ptr<CImageFileRecorder> Recorder(const std::string& path,
                                             const std::string& folder = "")
{
    auto destination = std::make_shared<CImageDestination>();
    destination->SetFolder(folder);
    destination->SetLabel("Disk_00");
    return std::make_unique<CImageFileRecorder>(*FindImageMedium("DVD+R"), path, destination);
}

int32_t Write(IRecorder& recorder, std::function<void()> whileWriting = {})
{
    std::atomic<bool> cancel{false};
    CPatternStream stream(kImageBytes);
    CEventLog log;
    bool done = false;
    log.cancelWhen = [&](const WriteProgress& event) {
        if (whileWriting && !done && event.action == kActionWriting) {
            done = true;
            whileWriting();
        }
        return false;
    };
    log.cancel = &cancel;
    return recorder.WriteStream({}, stream, log, cancel);
}

mode_t ModeOf(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

} // namespace

// Two burns at once (two Korvex processes, or two runs) with the same media type and their own
// folders: both hold the recorder and both images are made, the second while the first is being
// written.
TEST(ImageRecorderTargets, SameTypeDifferentTargetsBothSucceed)
{
    CRecorderTempFolder temp;
    auto first = Recorder("", temp.Folder("a"));
    auto second = Recorder("", temp.Folder("b"));
    ASSERT_EQ(first->AcquireExclusiveAccess(true, "Korvex"), kRecOk);
    ASSERT_EQ(second->AcquireExclusiveAccess(true, "Korvex"), kRecOk);
    std::future<int32_t> secondWrite;
    EXPECT_EQ(Write(*first,
                    [&] {
                        secondWrite =
                            std::async(std::launch::async, [&] { return Write(*second); });
                    }),
              kRecOk);
    ASSERT_TRUE(secondWrite.valid());
    EXPECT_EQ(secondWrite.get(), kRecOk);
    EXPECT_TRUE(FileHoldsPattern(temp.Path("a/Disk_00.iso"), kImageBytes));
    EXPECT_TRUE(FileHoldsPattern(temp.Path("b/Disk_00.iso"), kImageBytes));
    first->ReleaseExclusiveAccess();
    second->ReleaseExclusiveAccess();
}

// The same file named twice: the second burn is told the recorder is busy (not "insert a
// disc"), and the first one's image is whole.
TEST(ImageRecorderTargets, SameTargetTwiceTheSecondIsBusy)
{
    CRecorderTempFolder temp;
    const std::string target = temp.Path("disc.iso");
    auto first = Recorder(target);
    auto second = Recorder(target);
    ASSERT_EQ(first->AcquireExclusiveAccess(true, "Korvex"), kRecOk);
    ASSERT_EQ(second->AcquireExclusiveAccess(true, "Other"), kRecOk);
    int32_t secondResult = kRecOk;
    std::string owner;
    std::future<int32_t> busy;
    EXPECT_EQ(Write(*first,
                    [&] {
                        second->GetExclusiveAccessOwner(&owner);
                        busy = std::async(std::launch::async, [&] { return Write(*second); });
                        busy.wait_for(std::chrono::seconds(10));
                    }),
              kRecOk);
    ASSERT_TRUE(busy.valid());
    secondResult = busy.get();
    EXPECT_EQ(secondResult, kRecImageBusy);
    EXPECT_NE(std::string(RecordingResultText(kRecImageBusy)).find("busy"), std::string::npos);
    EXPECT_EQ(owner, "Korvex");
    EXPECT_TRUE(FileHoldsPattern(target, kImageBytes));
    EXPECT_EQ(temp.Names(), std::vector<std::string>{"disc.iso"});
}

// The image is a new document: 0666 less the umask, as the note and index beside it.
TEST(ImageRecorderTargets, TheImageFollowsTheUmask)
{
    struct SCase
    {
        mode_t umask;
        mode_t mode;
    };
    for (const SCase& item : {SCase{077, 0600}, SCase{022, 0644}, SCase{002, 0664}}) {
        CRecorderTempFolder temp;
        const mode_t old = umask(item.umask);
        auto recorder = Recorder(temp.Path("disc.iso"));
        const int32_t result = Write(*recorder);
        umask(old);
        ASSERT_EQ(result, kRecOk);
        EXPECT_EQ(ModeOf(temp.Path("disc.iso")), item.mode) << std::oct << item.umask;
    }
}
