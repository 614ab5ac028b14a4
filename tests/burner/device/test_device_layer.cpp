// The burner's device layer on the scripted recorder: every text, field and rule the burner
// and its window rely on.

#include "burner/device/CDiscFormatData.h"
#include "burner/device/CDiscFormatDataEvent.h"
#include "burner/device/CRecorderCatalog.h"
#include "burner/device/CRecorderDevice.h"
#include "burner/device/FormatImapiError.h"
#include "platform/fsimage/FsImageResult.h"
#include "platform/recording/ScriptedRecorder.h"
#include "tests/support/CPatternStream.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

// Stands in for the window's WM_BURN_PROGRESS handler.
class CWindow : public IBurnProgressWindow
{
public:
    // One recorded progress call: its action and a copy of the record it carried.
    struct Message
    {
        int32_t action;
        BurnProgressInfo info;
    };
    std::vector<Message> messages;
    // Records the thread of each call, so a test can check that progress arrives off the thread
    // that called Burn.
    std::vector<std::thread::id> threads;
    int cancelAtMessage = -1; // answer 0 to this message (1-based)

    intptr_t SendBurnProgress(int32_t action, const BurnProgressInfo* info) override
    {
        messages.push_back(Message{action, *info});
        threads.push_back(std::this_thread::get_id());
        // The count includes the message just pushed, so the first message is number 1. Answering
        // 0 to the chosen message asks for a cancel; every other message is answered with 1.
        return static_cast<int>(messages.size()) == cancelAtMessage ? 0 : 1;
    }
};

// Counts how often the unknown-code box would be shown, so the FormatImapiError test can tell when
// a code found no text.
class CCountingBox : public IUnknownErrorCodeBox
{
public:
    int shown = 0;
    void ShowUnknownErrorCode() override { ++shown; }
};

// Puts a distinct nonzero value in every field, so a test can see which fields each action copies
// into BurnProgressInfo and which it leaves at zero.
WriteProgress Event(int32_t action)
{
    WriteProgress progress;
    progress.action = action;
    progress.elapsedTime = 11;
    progress.remainingTime = 12;
    progress.totalTime = 23;
    progress.startLba = 100;
    progress.sectorCount = 2000;
    progress.lastReadLba = 700;
    progress.lastWrittenLba = 600;
    progress.totalSystemBuffer = 4096;
    progress.usedSystemBuffer = 1024;
    progress.freeSystemBuffer = 3072;
    return progress;
}

class DeviceLayerTest : public ::testing::Test
{
protected:
    // Every test starts with one scripted recorder. Its shared state in recorder is edited to
    // script answers and failures.
    void SetUp() override { recorder = service.AddRecorder("scripted:dvd"); }

    // A device and writer set up as the burn job does; false when any step failed.
    bool Open(CRecorderDevice& device, CDiscFormatData& format)
    {
        // The writer needs a device that is initialised and holds exclusive access, in that order;
        // && stops at the first step that fails.
        return device.Initialize("scripted:dvd") && device.AcquireExclusiveAccess(true, "Korvex") &&
               format.Initialize(&device, "Korvex");
    }

    CScriptedRecorderService service;
    std::shared_ptr<ScriptedRecorderState> recorder;
};

// Catalogue ------------------------------------------------------------------------------

TEST_F(DeviceLayerTest, CatalogueListsTheRecorders)
{
    // A second recorder shows that the catalogue lists recorders in the order the service gained
    // them.
    service.AddRecorder("scripted:cd");
    CRecorderCatalog catalog(&service);
    EXPECT_EQ(catalog.GetCount(), 0); // not initialised
    EXPECT_EQ(catalog.GetDeviceUniqueId(0), "");
    ASSERT_TRUE(catalog.Initialize());
    EXPECT_EQ(catalog.GetCount(), 2);
    EXPECT_EQ(catalog.GetDeviceUniqueId(0), "scripted:dvd");
    EXPECT_EQ(catalog.GetDeviceUniqueId(1), "scripted:cd");
    EXPECT_EQ(catalog.GetErrorMessage(), "");
    // An index past the end gives an empty id and leaves an error text.
    EXPECT_EQ(catalog.GetDeviceUniqueId(2), "");
    EXPECT_EQ(catalog.GetErrorMessage(), "IDiscMaster2->get_Item(2) failed! - Error:0xc0aa0215");
    EXPECT_EQ(catalog.GetDeviceUniqueId(1), "scripted:cd");
    // The result code follows each call, so the later success sets it back to 0.
    EXPECT_EQ(catalog.GetLastResult(), 0);
    EXPECT_NE(catalog.GetErrorMessage(), ""); // never cleared by a later success
    EXPECT_TRUE(catalog.Initialize());        // a second call does not start the service again
    EXPECT_EQ(service.startCalls, 1);
}

TEST_F(DeviceLayerTest, CatalogueFailuresCarryTheirTexts)
{
    {
        // Three services each fail Initialize at a different stage: starting, listing and finding
        // no recorder.
        CScriptedRecorderService down;
        down.startResult = kRecServiceDown;
        CRecorderCatalog catalog(&down);
        EXPECT_FALSE(catalog.Initialize());
        EXPECT_EQ(catalog.GetErrorMessage(),
                  "Unable to Initialize IDiscMaster2 - Error:0xc0aa0216");
        EXPECT_EQ(catalog.GetLastResult(), kRecServiceDown);
    }
    {
        CScriptedRecorderService broken;
        broken.listResult = kRecFailed;
        CRecorderCatalog catalog(&broken);
        EXPECT_FALSE(catalog.Initialize());
        EXPECT_EQ(catalog.GetErrorMessage(),
                  "IDiscMaster2->get_IsSupportedEnvironment failed! - Error:0xc0aa0201");
    }
    {
        CScriptedRecorderService empty;
        CRecorderCatalog catalog(&empty);
        EXPECT_FALSE(catalog.Initialize());
        EXPECT_EQ(catalog.GetErrorMessage(), "There were no writable devices detected!");
    }
    CRecorderCatalog catalog(&service);
    ASSERT_TRUE(catalog.Initialize());
    // Count queries go to the service after Initialize, so a failure at that point shows in
    // GetCount's answer, code and text.
    service.listResult = kRecFailed;
    EXPECT_EQ(catalog.GetCount(), 0);
    EXPECT_EQ(catalog.GetLastResult(), kRecFailed);
    EXPECT_EQ(catalog.GetErrorMessage(), "IDiscMaster2->get_Count failed! - Error:0xc0aa0201");
}

// Recorder device ------------------------------------------------------------------------

TEST_F(DeviceLayerTest, DeviceReportsPathsProductAndDisplayLine)
{
    recorder->volumePaths = {"/dev/sr0", "/dev/dvdrw"};
    recorder->productId = "DVDRAM GH24NSD1";
    CRecorderDevice device(&service);
    // Before Initialize the getters return empty values and a zero count.
    EXPECT_EQ(device.GetProductId(), "");
    EXPECT_EQ(device.GetVolumePathCount(), 0u);
    ASSERT_TRUE(device.Initialize("scripted:dvd"));
    EXPECT_EQ(device.GetUniqueId(), "scripted:dvd");
    EXPECT_EQ(device.GetVolumePathCount(), 2u);
    EXPECT_EQ(device.GetVolumePathName(1), "/dev/dvdrw");
    EXPECT_EQ(device.GetVolumePathName(2), "");
    // The display line joins the volume paths with commas and adds the product id in brackets.
    EXPECT_EQ(device.GetDisplayLine(), "/dev/sr0,/dev/dvdrw [DVDRAM GH24NSD1]");
    EXPECT_NE(device.GetInterface(), nullptr);
}

TEST_F(DeviceLayerTest, DeviceInitializeSurvivesUnreadableVolumePaths)
{
    // Failing to read the volume paths does not fail Initialize: the code is kept, there are no
    // paths, and the path part of the line is empty.
    recorder->failures[ScriptedStep::kVolumePaths] = kRecFailed;
    CRecorderDevice device(&service);
    EXPECT_TRUE(device.Initialize("scripted:dvd"));
    EXPECT_EQ(device.GetLastResult(), kRecFailed);
    EXPECT_EQ(device.GetVolumePathCount(), 0u);
    EXPECT_EQ(device.GetDisplayLine(), " [Scripted Recorder]");
}

TEST_F(DeviceLayerTest, DeviceWithoutRecorderFailsEveryCall)
{
    CRecorderDevice device(&service);
    // With an unknown id, every later call fails without reaching a recorder, though the id asked
    // for is still reported.
    EXPECT_FALSE(device.Initialize("scripted:none"));
    EXPECT_EQ(device.GetLastResult(), kRecUnknownRecorder);
    EXPECT_EQ(device.GetUniqueId(), "scripted:none");
    EXPECT_FALSE(device.AcquireExclusiveAccess(true, "Korvex"));
    EXPECT_FALSE(device.ReleaseExclusiveAccess());
    EXPECT_FALSE(device.EjectMedia());
    EXPECT_EQ(device.GetExclusiveAccessOwner(), "");
    EXPECT_EQ(device.GetInterface(), nullptr);

    CScriptedRecorderService down;
    down.startResult = kRecServiceDown;
    CRecorderDevice other(&down);
    EXPECT_FALSE(other.Initialize("x"));
    EXPECT_EQ(other.GetLastResult(), kRecServiceDown);
}

TEST_F(DeviceLayerTest, ClientNameIsCheckedBeforeAnyRecorderCall)
{
    struct Case
    {
        std::string name;
        bool passed;
    };
    // The cases probe the length limit at 63 and 64 characters, the empty name, and a few
    // characters that are rejected.
    const Case cases[] = {
        {std::string(63, 'K'), true},  {"Korvex", true},    {"a ,-.:;_9", true},
        {std::string(64, 'K'), false}, {"", false},         {"Kor/vex", false},
        {"Kor\\vex", false},           {"Kor\tvex", false},
    };
    CRecorderDevice device(&service);
    ASSERT_TRUE(device.Initialize("scripted:dvd"));
    // The release failure stays scripted, so each release, including the one ending every round,
    // leaves this code in lastResult.
    recorder->failures[ScriptedStep::kRelease] = RecCode(0xC0AA0999); // marks lastResult
    device.ReleaseExclusiveAccess();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int callsBefore = recorder->acquireCalls;
        bool acquired = device.AcquireExclusiveAccess(true, c.name);
        EXPECT_EQ(acquired, c.passed);
        // The call counter shows that a rejected name never reaches the recorder.
        EXPECT_EQ(recorder->acquireCalls, callsBefore + (c.passed ? 1 : 0));
        if (!c.passed) {
            EXPECT_EQ(device.GetLastResult(), RecCode(0xC0AA0999)); // untouched
        } else {
            EXPECT_EQ(recorder->lastClientName, c.name);
        }
        device.ReleaseExclusiveAccess();
    }
}

TEST_F(DeviceLayerTest, OwnerQueryStoresItsCode)
{
    recorder->owner = "Other Burner";
    recorder->failures[ScriptedStep::kAcquire] = kRecExclusiveHeld;
    CRecorderDevice device(&service);
    ASSERT_TRUE(device.Initialize("scripted:dvd"));
    EXPECT_FALSE(device.AcquireExclusiveAccess(true, "Korvex"));
    EXPECT_EQ(device.GetLastResult(), kRecExclusiveHeld);
    EXPECT_EQ(device.GetExclusiveAccessOwner(), "Other Burner");
    // The owner query itself succeeded, so it resets the code left by the failed acquire.
    EXPECT_EQ(device.GetLastResult(), 0);
    recorder->failures[ScriptedStep::kOwner] = kRecFailed;
    EXPECT_EQ(device.GetExclusiveAccessOwner(), "");
    EXPECT_EQ(device.GetLastResult(), kRecFailed);
    recorder->failures[ScriptedStep::kEject] = kRecFailed;
    EXPECT_FALSE(device.EjectMedia());
    // A failed eject still made exactly one call to the recorder.
    EXPECT_EQ(recorder->ejectCalls, 1);
}

// Data writer ----------------------------------------------------------------------------

TEST_F(DeviceLayerTest, FormatInitializeFailuresCarryTheirTexts)
{
    CDiscFormatData format;
    EXPECT_FALSE(format.Initialize(nullptr, "Korvex"));
    EXPECT_EQ(format.GetErrorMessage(),
              "Error - CDiscFormatData::Initialize - pDiscRecorder is NULL");

    CRecorderDevice unopened(&service);
    CDiscFormatData noRecorder;
    // An uninitialised device, an empty media list and a failed media query all give the same
    // text.
    EXPECT_FALSE(noRecorder.Initialize(&unopened, "Korvex"));
    EXPECT_EQ(noRecorder.GetErrorMessage(), "Recorder not supported");

    CRecorderDevice device(&service);
    ASSERT_TRUE(device.Initialize("scripted:dvd"));
    recorder->supportedTypes.clear();
    CDiscFormatData readOnly;
    EXPECT_FALSE(readOnly.Initialize(&device, "Korvex"));
    EXPECT_EQ(readOnly.GetErrorMessage(), "Recorder not supported");

    // One supported type lets Initialize pass the media check and reach the client-name step.
    recorder->supportedTypes = {kMediaCdR};
    CDiscFormatData badName;
    EXPECT_FALSE(badName.Initialize(&device, "Kor/vex"));
    EXPECT_EQ(badName.GetErrorMessage(),
              "IDiscFormat2Data->put_ClientName Failed - Error:0xc0aa020a");

    recorder->failures[ScriptedStep::kSupportedTypes] = kRecFailed;
    CDiscFormatData typesFail;
    EXPECT_FALSE(typesFail.Initialize(&device, "Korvex"));
    EXPECT_EQ(typesFail.GetErrorMessage(), "Recorder not supported");
}

TEST_F(DeviceLayerTest, SupportedMediaTypesInOrder)
{
    recorder->supportedTypes = {kMediaCdR, kMediaDvdPlusR, kMediaBdR};
    CRecorderDevice device(&service);
    CDiscFormatData format;
    ASSERT_TRUE(Open(device, format));
    EXPECT_EQ(format.GetSupportedMediaTypeCount(), 3u);
    EXPECT_EQ(format.GetSupportedMediaType(1), kMediaDvdPlusR);
    // Indices count from 0, so 3 is one past the end and gives 0.
    EXPECT_EQ(format.GetSupportedMediaType(3), 0);
}

TEST_F(DeviceLayerTest, FreeBytesCountPerFreeSector)
{
    struct Case
    {
        int64_t sectors;
        bool queryFails;
        uint64_t bytes;
    };
    // Each case gives the free sectors, whether the query fails, and the bytes expected; zero
    // sectors and a failed query both give 0.
    const Case cases[] = {
        {1000, false, 2042187},
        {0, false, 0},
        {1000, true, 0},
        {2295104, false, 4687032975ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectors);
        recorder->freeSectors = c.sectors;
        // Scripted failures persist in the shared state between rounds, so each round clears the
        // step first.
        recorder->failures.erase(ScriptedStep::kFreeSectors);
        if (c.queryFails) {
            recorder->failures[ScriptedStep::kFreeSectors] = kRecFailed;
        }
        CRecorderDevice device(&service);
        CDiscFormatData format;
        ASSERT_TRUE(Open(device, format));
        EXPECT_EQ(format.GetFreeBytes(), c.bytes);
    }
}

TEST_F(DeviceLayerTest, WriteSpeedsAndBaseSpeed)
{
    struct Case
    {
        size_t speeds;
        int32_t mediaType;
        int32_t baseSpeed;
    };
    const Case cases[] = {{25, 3, 75}, {3, 13, 680}, {20, 14, 2195}, {0, 0, 75}, {1, 19, 2195}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speeds);
        recorder->speeds.clear();
        for (size_t i = 0; i < c.speeds; ++i) {
            recorder->speeds.push_back(static_cast<int32_t>(1000 + i));
        }
        recorder->mediaType = c.mediaType;
        CRecorderDevice device(&service);
        CDiscFormatData format;
        ASSERT_TRUE(Open(device, format));
        // Before LoadWriteSpeeds runs, the base speed has its starting value whatever the media
        // is.
        EXPECT_EQ(format.GetBaseSpeed(), 680);
        EXPECT_EQ(format.LoadWriteSpeeds(), kRecOk);
        EXPECT_EQ(format.GetBaseSpeed(), c.baseSpeed);
        const int32_t* speeds = format.GetWriteSpeeds();
        // At most 20 speeds are kept, so 25 scripted speeds leave 20. With fewer, the slot after
        // the last one holds 0.
        size_t kept = std::min<size_t>(c.speeds, 20);
        for (size_t i = 0; i < kept; ++i) {
            EXPECT_EQ(speeds[i], static_cast<int32_t>(1000 + i));
        }
        if (kept < 20) {
            EXPECT_EQ(speeds[kept], 0);
        }
    }
}

TEST_F(DeviceLayerTest, FailedSpeedQueriesChangeNothing)
{
    CRecorderDevice device(&service);
    CDiscFormatData format;
    ASSERT_TRUE(Open(device, format));
    recorder->failures[ScriptedStep::kSpeeds] = kRecFailed;
    // A failed speed query leaves the list empty and the base speed as it was.
    EXPECT_EQ(format.LoadWriteSpeeds(), kRecFailed);
    EXPECT_EQ(format.GetWriteSpeeds()[0], 0);
    EXPECT_EQ(format.GetBaseSpeed(), 680);
    recorder->failures.erase(ScriptedStep::kSpeeds);
    recorder->mediaType = kMediaCdR;
    recorder->failures[ScriptedStep::kMediaType] = kRecFailed;
    EXPECT_EQ(format.LoadWriteSpeeds(), kRecFailed); // the last call's code
    // The speed list still loads from the default script although the media-type query failed.
    EXPECT_EQ(format.GetWriteSpeeds()[0], 2720);
    EXPECT_EQ(format.GetBaseSpeed(), 680); // left as it was
}

TEST_F(DeviceLayerTest, BurnForwardsEveryEventWithItsRecord)
{
    for (int32_t action = 0; action <= 7; ++action) {
        recorder->events.push_back(Event(action));
    }
    CRecorderDevice device(&service);
    CDiscFormatData format;
    ASSERT_TRUE(Open(device, format));
    // Close-media off and verification level 2 should reach the recorder's options as closeMedia
    // false and verify true.
    format.SetCloseMedia(false);
    EXPECT_EQ(format.SetBurnVerification(2), kRecOk);
    CWindow window;
    CPatternStream stream(50000);
    ASSERT_TRUE(format.Burn(&window, &stream));
    EXPECT_EQ(format.GetLastResult(), kRecOk);
    EXPECT_EQ(format.GetErrorMessage(), "");
    EXPECT_FALSE(recorder->lastOptions.closeMedia);
    EXPECT_TRUE(recorder->lastOptions.verify);
    EXPECT_EQ(recorder->lastOptions.clientName, "Korvex");
    EXPECT_EQ(recorder->bytesRead, 50000u);
    ASSERT_EQ(window.messages.size(), 8u);
    for (const CWindow::Message& message : window.messages) {
        SCOPED_TRACE(message.action);
        const BurnProgressInfo& info = message.info;
        // Of the eight actions, only 4 and 5 carry the times and only 4 carries the sector and
        // buffer figures; all other fields stay zero.
        bool times = message.action == 4 || message.action == 5;
        bool figures = message.action == 4;
        EXPECT_EQ(info.elapsedTime, times ? 11 : 0);
        EXPECT_EQ(info.remainingTime, times ? 12 : 0);
        EXPECT_EQ(info.totalTime, times ? 23 : 0);
        EXPECT_EQ(info.startLba, figures ? 100 : 0);
        EXPECT_EQ(info.sectorCount, figures ? 2000 : 0);
        EXPECT_EQ(info.lastReadLba, figures ? 700 : 0);
        EXPECT_EQ(info.lastWrittenLba, figures ? 600 : 0);
        EXPECT_EQ(info.totalSystemBuffer, figures ? 4096 : 0);
        EXPECT_EQ(info.usedSystemBuffer, figures ? 1024 : 0);
        EXPECT_EQ(info.freeSystemBuffer, figures ? 3072 : 0);
    }
    // Progress is sent from a thread other than the one that called Burn.
    EXPECT_NE(window.threads.front(), std::this_thread::get_id());
}

TEST_F(DeviceLayerTest, ZeroAnswerCancelsAtAnyAction)
{
    // Nine events are scripted, and each round cancels at a later one, from the first message to
    // the last.
    for (int32_t action : {0, 1, 2, 3, 4, 4, 5, 7, 6}) {
        recorder->events.push_back(Event(action));
    }
    for (int at = 1; at <= 9; ++at) {
        SCOPED_TRACE(at);
        // The recorder's event counter is reset, so earlier rounds do not carry into this one.
        recorder->eventsRaised = 0;
        CRecorderDevice device(&service);
        CDiscFormatData format;
        ASSERT_TRUE(Open(device, format));
        CWindow window;
        window.cancelAtMessage = at;
        CPatternStream stream(4096);
        // A cancelled write still counts as a burn that ran: Burn returns true, and the cancel
        // shows in the code and text.
        EXPECT_TRUE(format.Burn(&window, &stream));
        EXPECT_EQ(format.GetLastResult(), kRecCancelled);
        EXPECT_EQ(window.messages.size(), static_cast<size_t>(at)); // nothing after the cancel
        EXPECT_EQ(format.GetErrorMessage(),
                  "IDiscFormat2Data->Write Failed: The write was cancelled; the disc may be "
                  "unusable.");
    }
}

TEST_F(DeviceLayerTest, FailedWriteIsNotAFailedBurn)
{
    CRecorderDevice device(&service);
    CDiscFormatData format;
    ASSERT_TRUE(Open(device, format));
    CWindow window;
    CPatternStream stream(4096);
    // A missing window or stream fails Burn before any write and leaves the code untouched.
    EXPECT_FALSE(format.Burn(nullptr, &stream));
    EXPECT_FALSE(format.Burn(&window, nullptr));
    EXPECT_EQ(recorder->writeCalls, 0);
    EXPECT_EQ(format.GetLastResult(), kRecOk);

    recorder->writeResult = RecCodeFromLibburn(0x20148);
    // A write that fails still returns true; its code and text are reported through GetLastResult
    // and GetErrorMessage.
    EXPECT_TRUE(format.Burn(&window, &stream));
    EXPECT_EQ(format.GetLastResult(), RecCodeFromLibburn(0x20148));
    EXPECT_EQ(format.GetErrorMessage(),
              "IDiscFormat2Data->Write Failed: Writing to the recorder failed.");

    CDiscFormatData uninitialised;
    EXPECT_FALSE(uninitialised.Burn(&window, &stream));
}

TEST_F(DeviceLayerTest, StreamFailuresSurfaceWithTheBuildersText)
{
    CRecorderDevice device(&service);
    CDiscFormatData format;
    ASSERT_TRUE(Open(device, format));
    CWindow window;
    CPatternStream stream(1 << 20);
    // The stream fails on its first read, so the image builder's code becomes the burn's code and
    // its text follows the prefix.
    stream.failAt = 0;
    stream.failCode = kFsImageReadFailed;
    EXPECT_TRUE(format.Burn(&window, &stream));
    EXPECT_EQ(format.GetLastResult(), kFsImageReadFailed);
    EXPECT_EQ(format.GetErrorMessage(), std::string("IDiscFormat2Data->Write Failed: ") +
                                            FsImageResultText(kFsImageReadFailed));
}

// Error texts ----------------------------------------------------------------------------

TEST(FormatImapiError, RecordingTableThenBuilderThenUnknown)
{
    CCountingBox box;
    SetUnknownErrorCodeBox(&box);
    // Recording codes are looked up first and image-builder codes next. A code found in neither
    // gives an empty text and shows the box once.
    EXPECT_EQ(FormatImapiError("IDiscFormat2Data->Write Failed", kRecNoMedia),
              "IDiscFormat2Data->Write Failed: There is no disc in the recorder.");
    EXPECT_EQ(FormatImapiError("Failed adding (fs) A", kFsImageNameExists),
              std::string("Failed adding (fs) A: ") + FsImageResultText(kFsImageNameExists));
    EXPECT_EQ(box.shown, 0);
    EXPECT_EQ(FormatImapiError("Failed adding file A/x", RecCode(0x80004005)),
              "Failed adding file A/x: ");
    EXPECT_EQ(box.shown, 1);
    EXPECT_STREQ(kUnknownErrorCodeText, "Unknown Error Code"); // what the box says
    int32_t longText = RecCodeFromLibburn(0x2fffe);
    // A text stored with RememberLibburnText is used for that code from then on.
    RememberLibburnText(longText, "libburn says so");
    EXPECT_EQ(FormatImapiError("P", longText), "P: libburn says so");
    SetUnknownErrorCodeBox(nullptr);
    // With the box removed, an unknown code still gives an empty text, and nothing further is
    // counted.
    EXPECT_EQ(FormatImapiError("P", -1), "P: ");
    EXPECT_EQ(box.shown, 1);
}

} // namespace
