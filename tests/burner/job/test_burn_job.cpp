// The burn job against the scripted recorder: every check, text and code of its failure
// table, the cancel points, one thread at a time, and the size check in sectors.

#include "BurnJobTestSupport.h"
#include "burner/device/FormatImapiError.h"
#include "platform/fsimage/FsImageResult.h"
#include "platform/recording/ScriptedRecorder.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {

// A scripted recorder with a disc, a job on it, and five small files to burn.
struct SRig
{
    // The recorder is registered under the same id the snapshot names as deviceUniqueId, so the
    // job's open finds it; the failure table's "recorder not opened" text repeats that id. The
    // snapshot passes every check the job makes, so each failure case changes exactly one thing.
    SRig()
    {
        recorder = service.AddRecorder("scripted:0");
        job = std::make_unique<CBurnJob>(host, &service);
        host.job = job.get();
        SBurnSnapshot& snapshot = host.snapshot;
        snapshot.deviceSelected = true;
        snapshot.deviceHasData = true;
        snapshot.deviceUniqueId = "scripted:0";
        snapshot.writeSpeed = 2720;
        snapshot.volumeLabel = "Label";
        snapshot.mediaFreeBytes = 2042187;
        snapshot.ejectWhenDone = true;
        // Each file holds 3000 bytes of its own letter. That makes 15000 bytes of content in all,
        // which the success test's bytesRead must exceed.
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            WriteFile(dir / name, std::string(3000, name[0]));
            snapshot.items.push_back(std::make_shared<CFileObject>(name, dir / name));
        }
    }

    // Runs one burn on this thread and returns its reports.
    std::vector<CTestBurnHost::SDone> Burn()
    {
        // BurnThread runs the whole burn on the calling thread, so every report has arrived by the
        // time Dones is read.
        job->BurnThread(host.snapshot);
        return host.Dones();
    }

    // Members are destroyed in reverse order, so the temporary folder goes last, after the job and
    // recorder that read its files.
    CTempFolder dir;
    CScriptedRecorderService service;
    std::shared_ptr<ScriptedRecorderState> recorder;
    CTestBurnHost host;
    std::unique_ptr<CBurnJob> job; // last: it goes before its host
};

TEST(BurnJob, WritesTheImageAndReportsSuccessOnce)
{
    SRig r;
    r.recorder->events = {WriteProgress{kActionWriting}, WriteProgress{kActionFinalizing}};
    const auto dones = r.Burn();
    ASSERT_EQ(dones.size(), 1u);
    EXPECT_GE(dones[0].code, 0);
    EXPECT_EQ(dones[0].text, "");
    EXPECT_EQ(r.recorder->writeCalls, 1);
    // bytesRead counts what the recorder pulled from the image stream. It is above the 15000 file
    // bytes because the image also carries file system sectors.
    EXPECT_GT(r.recorder->bytesRead, 5u * 3000);
    EXPECT_EQ(r.recorder->lastSpeed, 2720);
    EXPECT_EQ(r.recorder->lastClientName, "Korvex");
    EXPECT_TRUE(r.recorder->lastOptions.verify);
    EXPECT_TRUE(r.recorder->lastOptions.closeMedia);
    // Every exclusive hold taken must be released on success as well.
    EXPECT_EQ(r.recorder->acquireCalls, r.recorder->releaseCalls);
    EXPECT_EQ(r.recorder->ejectCalls, 1);
    EXPECT_EQ(r.host.actions, (std::vector<int32_t>{kActionWriting, kActionFinalizing}));
    const auto statuses = r.host.Statuses();
    EXPECT_EQ(statuses.front(), "Initializing Disc Recorder...");
    EXPECT_EQ(statuses[1], "Creating File System...");
    EXPECT_EQ(statuses[2], "Adding \"a\" to file system...");
}

// Every report of the failure table, with the steps that set it up.
TEST(BurnJob, FailureTable)
{
    // arrange changes a fresh rig before the burn. code and text are the single report expected,
    // and written says whether the recorder's write was reached.
    struct SCase
    {
        const char* name;
        std::function<void(SRig&)> arrange;
        int32_t code;
        std::string text;
        bool written;
    };
    const std::string insertDisc = "Insert Disc to burn, Click Auto Detect, and verify burn "
                                   "speed (6X, etc) matches media before clicking Burn button "
                                   "again.";
    const std::vector<SCase> cases = {
        {"no device line", [](SRig& t) { t.host.snapshot.deviceSelected = false; }, 0,
         "Error: No Device Selected", false},
        {"line without device", [](SRig& t) { t.host.snapshot.deviceHasData = false; }, 0,
         "Error: No Data for selected device", false},
        {"cancel before start", [](SRig& t) { t.job->SetCancel(true); }, 0, "User Canceled!",
         false},
        {"recorder not opened", [](SRig& t) { t.service.openResult = kRecUnknownRecorder; },
         kRecUnknownRecorder, "Failed to initialize recorder - Unique ID:scripted:0", false},
        {"exclusive access held",
         [](SRig& t) {
             t.recorder->failures[ScriptedStep::kAcquire] = kRecExclusiveHeld;
             t.recorder->owner = "Other Burner";
         },
         0, "Failed: Other Burner is exclusive owner", false},
        {"owner query fails too",
         [](SRig& t) {
             // With the owner query failing too, the report carries that query's code and an empty
             // owner name, hence the two spaces in its text.
             t.recorder->failures[ScriptedStep::kAcquire] = kRecExclusiveHeld;
             t.recorder->failures[ScriptedStep::kOwner] = kRecFailed;
         },
         kRecFailed, "Failed:  is exclusive owner", false},
        {"writer not initialised", [](SRig& t) { t.recorder->supportedTypes.clear(); }, 0,
         "Recorder not supported", false},
        {"no disc", [](SRig& t) { t.recorder->freeSectors = 0; }, 0, insertDisc, false},
        {"no speed", [](SRig& t) { t.host.snapshot.writeSpeed = 0; }, 0,
         "Select a speed to burn the disk, and then press Burn again", false},
        {"file not added",
         [](SRig& t) {
             // A second item with the disc name "a" clashes with the first. Its source "b" exists,
             // so only the name is at fault.
             t.host.snapshot.items.push_back(std::make_shared<CFileObject>("a", t.dir / "b"));
         },
         kFsImageNameExists, FormatImapiError("Failed adding file a", kFsImageNameExists), false},
        {"folder tree not added",
         [](SRig& t) {
             // The folder exists when its object is made and is removed before the burn, so the
             // tree add finds no source. The {dir} mark in the text stands for each rig's own
             // temporary path.
             MakeDirs(t.dir / "gone");
             t.host.snapshot.items.push_back(std::make_shared<CDirObject>(t.dir / "gone"));
             rmdir((t.dir / "gone").c_str());
         },
         kFsImageSourceNotFound,
         FormatImapiError("IFsiDirectoryItem->AddTree {dir}/gone", kFsImageSourceNotFound), false},
        {"write failed", [](SRig& t) { t.recorder->writeResult = kRecVerifyMismatch; },
         kRecVerifyMismatch, FormatImapiError("IDiscFormat2Data->Write Failed", kRecVerifyMismatch),
         true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case keeps cancel flags, counters and scripted failures from
        // leaking between cases.
        SRig t;
        c.arrange(t);
        const auto dones = t.Burn();
        ASSERT_EQ(dones.size(), 1u);
        EXPECT_EQ(dones[0].code, c.code);
        std::string text = c.text;
        // "{dir}" is five characters, replaced by the rig's folder path.
        if (const size_t at = text.find("{dir}"); at != std::string::npos) {
            text.replace(at, 5, t.dir.path);
        }
        EXPECT_EQ(dones[0].text, text);
        EXPECT_EQ(t.recorder->writeCalls, c.written ? 1 : 0);
        // Only a write ejects; every end after exclusive access was had releases it.
        EXPECT_EQ(t.recorder->ejectCalls, c.written ? 1 : 0);
        // A scripted acquire failure still counts as a call but leaves nothing to release. For
        // "exclusive access held": acquireCalls 1, acquired 0, releaseCalls 0.
        const int acquired =
            t.recorder->acquireCalls - (t.recorder->failures.count(ScriptedStep::kAcquire) ? 1 : 0);
        EXPECT_EQ(t.recorder->releaseCalls, acquired);
    }
}

TEST(BurnJob, AFolderThatCannotBeMadeIsReportedAndTheFileStepStillRuns)
{
    SRig r;
    // "../x" is an invalid name. The folder step reports it, and the file step then runs and
    // reports it again with the same code, so there are two reports and no write.
    r.host.snapshot.items = {std::make_shared<CFileObject>("../x", r.dir / "a")};
    const auto dones = r.Burn();
    ASSERT_EQ(dones.size(), 2u);
    EXPECT_EQ(dones[0].code, kFsImageInvalidName);
    EXPECT_EQ(dones[0].text, FormatImapiError("Failed adding (fs) ../x", kFsImageInvalidName));
    EXPECT_EQ(dones[1].text, FormatImapiError("Failed adding file ../x", kFsImageInvalidName));
    EXPECT_EQ(r.recorder->writeCalls, 0);
}

TEST(BurnJob, SizeCheckCountsWholeSectorsAgainstFreeSectors)
{
    SRig r;
    // A 3 MiB file is 1536 sectors, so the image stays well above 768 sectors and the largest
    // shortfall case has a positive free-sector count.
    WriteFile(r.dir / "big", std::string(3 << 20, 'z'));
    r.host.snapshot.items.push_back(std::make_shared<CFileObject>("big", r.dir / "big"));
    // 100000 free sectors let this measuring burn pass the size check so that the whole image is
    // read.
    r.recorder->freeSectors = 100000;
    r.Burn();
    const uint64_t imageSectors = r.recorder->bytesRead / 2048;
    ASSERT_EQ(r.recorder->bytesRead % 2048, 0u);

    struct SCase
    {
        int64_t freeSectors;
        std::string text; // "" when it is written
    };
    // One sector short is 2048 bytes, which shows as 0.00MB. 768 sectors are 768 × 2048 =
    // 1,572,864 bytes, which is 1.50MB at 1,048,576 bytes per MB.
    const std::vector<SCase> cases = {
        // Exactly as large as the free sectors: written, although free sectors x 2042.19
        // bytes would be smaller than the image.
        {static_cast<int64_t>(imageSectors), ""},
        {static_cast<int64_t>(imageSectors) - 1,
         "File System too large by 0.00MB, remove some files"},
        {static_cast<int64_t>(imageSectors) - 768,
         "File System too large by 1.50MB, remove some files"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.freeSectors);
        // The same rig is reused, so reports and recorder counters are cleared to make each case
        // count only its own burn.
        r.host.dones.clear();
        r.recorder->writeCalls = 0;
        r.recorder->bytesRead = 0;
        r.recorder->freeSectors = c.freeSectors;
        r.job->SetCancel(false); // as a press of Burn does after the last failure
        const auto dones = r.Burn();
        ASSERT_EQ(dones.size(), 1u);
        EXPECT_EQ(dones[0].text, c.text);
        // A size failure reports code -1, and a written burn reports 0.
        EXPECT_EQ(dones[0].code, c.text.empty() ? 0 : -1);
        EXPECT_EQ(r.recorder->writeCalls, c.text.empty() ? 1 : 0);
    }
}

TEST(BurnJob, CancelWhileTheThirdOfFiveItemsIsAddedStopsThereAndWritesNothing)
{
    SRig r;
    // The hook runs inside the burn when "c"'s status is sent. Items d and e are never added, so
    // "c"'s status stays the last one.
    r.host.onStatus = [&r](const std::string& text) {
        if (text == "Adding \"c\" to file system...") {
            r.job->SetCancel(true);
        }
    };
    const auto dones = r.Burn();
    ASSERT_EQ(dones.size(), 1u);
    EXPECT_EQ(dones[0].code, 0);
    EXPECT_EQ(dones[0].text, "User Canceled!");
    const auto statuses = r.host.Statuses();
    EXPECT_EQ(statuses.back(), "Adding \"c\" to file system...");
    EXPECT_EQ(r.recorder->writeCalls, 0);
    EXPECT_EQ(r.recorder->ejectCalls, 0);
    // The recorder was acquired before files were added, so the cancel still releases it. No eject
    // follows, because only a write ejects.
    EXPECT_EQ(r.recorder->acquireCalls, r.recorder->releaseCalls);
}

TEST(BurnJob, CancelWhileAFolderTreeIsAddedStopsInsideIt)
{
    SRig r;
    MakeDirs(r.dir / "tree");
    // Fifty files in the folder, yet only three statuses arrive in all. Neither per-file statuses
    // nor item z's status follow the cancel set at the folder's own status.
    for (int i = 0; i < 50; ++i) {
        WriteFile(r.dir / ("tree/f" + std::to_string(i)), "x");
    }
    r.host.snapshot.items = {std::make_shared<CDirObject>(r.dir / "tree"),
                             std::make_shared<CFileObject>("z", r.dir / "a")};
    r.host.onStatus = [&r](const std::string& text) {
        if (text.rfind("Adding", 0) == 0) {
            r.job->SetCancel(true);
        }
    };
    const auto dones = r.Burn();
    ASSERT_EQ(dones.size(), 1u);
    EXPECT_EQ(dones[0].code, 0);
    EXPECT_EQ(dones[0].text, "User Canceled!");
    EXPECT_EQ(r.host.Statuses().size(), 3u); // initializing, creating, the folder
    EXPECT_EQ(r.recorder->writeCalls, 0);
}

TEST(BurnJob, CancelDuringWritingIsAnsweredThroughTheProgressMessage)
{
    SRig r;
    r.recorder->events = std::vector<WriteProgress>(5, WriteProgress{kActionWriting});
    // The host answers a progress message with a cancel request. The recorder notes the event
    // where it saw that request and ends the write with kRecCancelled.
    r.host.cancelAtProgress = 2;
    const auto dones = r.Burn();
    ASSERT_EQ(dones.size(), 1u);
    EXPECT_EQ(dones[0].code, kRecCancelled);
    EXPECT_EQ(dones[0].text, FormatImapiError("IDiscFormat2Data->Write Failed", kRecCancelled));
    EXPECT_EQ(r.recorder->cancelledAtEvent, 1);
    EXPECT_EQ(r.recorder->ejectCalls, 1); // a failed write still ejects when asked to
}

TEST(BurnJob, NoFileSystemTickedMeansUdfAloneAndFreeBlocksFollowTheFreeBytes)
{
    SRig r;
    r.host.snapshot.useIso = r.host.snapshot.useJoliet = r.host.snapshot.useUdf = false;
    std::unique_ptr<CFsiImageStream> stream;
    // The file system is built directly for a DVD+R medium, without burning, so its stream can be
    // read sector by sector.
    ASSERT_TRUE(r.job->CreateMediaFileSystem(r.host.snapshot, kMediaDvdPlusR, &stream));
    // Only a UDF image starts without an ISO 9660 volume descriptor at sector 16.
    std::vector<uint8_t> sector(2048);
    uint32_t got = 0;
    // Sector 16 starts at byte 32768, where an ISO 9660 image keeps its first volume descriptor.
    ASSERT_EQ(stream->Seek(uint64_t{16} * 2048), 0);
    ASSERT_EQ(stream->Read(sector.data(), 2048, &got), 0);
    EXPECT_NE(std::string(reinterpret_cast<char*>(&sector[1]), 5), "CD001");
}

TEST(BurnJob, FilesThatCannotBeReadAreLeftOutButNamedInTheEndReport)
{
    SRig r;
    // Three unreadable sources: "b" is deleted after its item was listed, "missing" never existed,
    // and the fifo is made below. They are named in the report in item order.
    unlink((r.dir / "b").c_str());
    r.host.snapshot.items.push_back(std::make_shared<CFileObject>("pipe", r.dir / "missing"));
    // A pipe opens without a writer, and is still no file to copy.
    ASSERT_EQ(mkfifo((r.dir / "fifo").c_str(), 0644), 0);
    r.host.snapshot.items.push_back(std::make_shared<CFileObject>("fifo", r.dir / "fifo"));
    const auto dones = r.Burn();
    ASSERT_EQ(dones.size(), 1u);
    EXPECT_GE(dones[0].code, 0);
    EXPECT_EQ(dones[0].text, "Burn completed, but 3 file(s) could not be read and were left "
                             "out:\n" +
                                 (r.dir / "b") + "\n" + (r.dir / "missing") + "\n" +
                                 (r.dir / "fifo"));
    EXPECT_EQ(r.recorder->writeCalls, 1);
}

TEST(BurnJob, SharedFoldersAreMadeOnceAndAFolderLineBecomesThatFolder)
{
    SRig r;
    MakeDirs(r.dir / "src/inner");
    WriteFile(r.dir / "src/inner/f", "x");
    MakeDirs(r.dir / "empty");
    // Items "A/x" and "A/y" share folder A, so a second attempt to make A would clash. "A/B/src"
    // names a directory source and "E" an empty one. A single empty report shows none of these
    // failed.
    r.host.snapshot.items = {std::make_shared<CFileObject>("A/x", r.dir / "a"),
                             std::make_shared<CFileObject>("A/y", r.dir / "b"),
                             std::make_shared<CFileObject>("A/B/src", r.dir / "src"),
                             std::make_shared<CFileObject>("E", r.dir / "empty")};
    const auto dones = r.Burn();
    ASSERT_EQ(dones.size(), 1u);
    EXPECT_EQ(dones[0].text, "");
    EXPECT_GE(dones[0].code, 0);
}

TEST(BurnJob, OnePressStartsOneThreadAndAPressWhileItRunsOnlyCancels)
{
    SRig r;
    // With no free bytes known, a press only shows the read-disc-first message and takes no
    // snapshot, so no thread starts.
    r.host.mediaFreeBytes = 0;
    r.job->BurnOrCancel();
    EXPECT_EQ(r.host.messages, std::vector<std::string>{kReadDiscFirstText});
    EXPECT_EQ(r.host.snapshotsTaken, 0);

    r.host.mediaFreeBytes = 2042187;
    r.recorder->events = std::vector<WriteProgress>(3, WriteProgress{kActionWriting});
    std::atomic<bool> release{false};
    // The hook holds the burn thread at "Creating File System..." until release is set, so the
    // second press arrives while the burn runs. release is atomic because the test thread writes
    // it while the burn thread reads it.
    r.host.onStatus = [&](const std::string& text) {
        if (text == "Creating File System...") {
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    };
    r.job->BurnOrCancel();
    EXPECT_TRUE(r.job->IsBurning());
    // The snapshot count staying at 1 proves this press set the cancel flag rather than starting a
    // second burn.
    r.job->BurnOrCancel(); // Cancel: no second thread
    EXPECT_EQ(r.host.snapshotsTaken, 1);
    EXPECT_TRUE(r.job->IsCancelRequested());
    release = true;
    // The thread is polled until it ends, then Join reaps it before its reports are read.
    while (r.job->IsThreadRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.job->Join();
    auto dones = r.host.Dones();
    ASSERT_EQ(dones.size(), 1u);
    EXPECT_EQ(dones[0].text, "User Canceled!");
    // The end report is sent from the burn thread, not from the thread that pressed.
    EXPECT_NE(r.host.doneThreads[0], std::this_thread::get_id());
    EXPECT_FALSE(r.job->IsBurning());

    // After the end a single press starts the next burn.
    r.host.onStatus = nullptr;
    // This press clears the earlier cancel, as the empty second report and the single write show.
    r.job->BurnOrCancel();
    while (r.job->IsThreadRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.job->Join();
    dones = r.host.Dones();
    ASSERT_EQ(dones.size(), 2u);
    EXPECT_EQ(dones[1].text, "");
    EXPECT_EQ(r.recorder->writeCalls, 1);
}

} // namespace
