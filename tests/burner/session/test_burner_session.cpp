#include "burner/session/CBurnerSession.h"
#include "burner/session/KorvexProfile.h"
#include "platform/recording/ScriptedRecorder.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes down what the session asks of its view, in order.
class CRecordingView : public IBurnerView
{
public:
    std::vector<std::string> said;
    bool mayQuery = true;

    void OnBurnStatus(const std::string& text) override { said.push_back("status:" + text); }
    void OnBurnDone(int32_t code, const std::string& text) override
    {
        said.push_back("done:" + std::to_string(code) + ":" + text);
    }
    intptr_t SendBurnProgress(int32_t, const BurnProgressInfo*) override { return 1; }
    void ShowUnknownErrorCode() override {}
    uint64_t GetMediaFreeBytes() override { return 0; }
    SBurnSnapshot TakeBurnSnapshot() override { return {}; }
    void ShowMessage(const std::string&) override {}

    void SelectDevice(int) override {}
    void ReadInsertedDisc() override {}
    void SetTitle(const std::string&) override {}
    void MessageBox(const std::string& text) override { said.push_back("box:" + text); }
    void AddListItem(std::shared_ptr<CBaseObject>) override {}
    void UpdateCapacity() override { said.push_back("capacity"); }
    void UpdateBurnButton() override {}

    void ShowSpeeds() override { said.push_back("speeds"); }
    bool MayQueryRecorder(const std::string& uniqueId) override
    {
        said.push_back("may:" + uniqueId);
        return mayQuery;
    }
    void ShowQueryRunning(bool running) override { said.push_back(running ? "busy" : "idle"); }
};

class BurnerSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        recorder = service.AddRecorder("scripted:0");
        ASSERT_TRUE(session.ListRecorders([](const std::string&) {}));
        ASSERT_EQ(session.Devices().size(), 1u);
    }

    CScriptedRecorderService service;
    std::shared_ptr<ScriptedRecorderState> recorder;
    CBurnerSession session{&service};
    CRecordingView view;
};

using Said = std::vector<std::string>;

TEST_F(BurnerSessionTest, ReadingADiscReportsAsBothViewsShowedIt)
{
    // A readable disc: its free bytes, then the capacity, then its speeds, the fastest chosen.
    session.SelectDevice(0);
    session.ReadInsertedDisc(view);
    EXPECT_EQ(view.said, (Said{"status:Querying Disc Recorder...", "may:scripted:0", "busy", "idle",
                               "status:", "capacity", "speeds"}));
    const uint64_t freeBytes = session.MediaFreeBytes();
    EXPECT_GT(freeBytes, uint64_t{4'600'000'000});
    ASSERT_EQ(session.Speeds().size(), 3u);
    EXPECT_EQ(session.SelectedSpeed(), 2);
    EXPECT_TRUE(session.IsDiscRead());

    // No line selected: the end report names it, and nothing is queried.
    view.said.clear();
    session.SelectDevice(5);
    EXPECT_EQ(session.SelectedDevice(), -1);
    EXPECT_FALSE(session.IsDiscRead());
    session.ReadInsertedDisc(view);
    EXPECT_EQ(view.said, (Said{"done:0:Error: No Burner Selected"}));

    // A recorder a burn uses is not opened again: the disc, speeds and free bytes stay.
    view.said.clear();
    view.mayQuery = false;
    recorder->freeSectors = 0;
    session.SelectDevice(0);
    session.ReadInsertedDisc(view);
    EXPECT_EQ(view.said, (Said{"status:Querying Disc Recorder...", "may:scripted:0"}));
    EXPECT_EQ(session.Speeds().size(), 3u);
    EXPECT_EQ(session.MediaFreeBytes(), freeBytes);

    // A full disc.
    view.said.clear();
    view.mayQuery = true;
    session.ReadInsertedDisc(view);
    EXPECT_EQ(view.said, (Said{"status:Querying Disc Recorder...", "may:scripted:0", "busy", "idle",
                               "status:No valid writable disc detected in recorder"}));
    EXPECT_EQ(session.MediaFreeBytes(), 0u);

    // A recorder that cannot be had: the query ends without a word and keeps what was read.
    view.said.clear();
    recorder->freeSectors = 1000;
    recorder->failures[ScriptedStep::kAcquire] = kRecFailed;
    session.ReadInsertedDisc(view);
    EXPECT_EQ(view.said,
              (Said{"status:Querying Disc Recorder...", "may:scripted:0", "busy", "idle"}));
    EXPECT_EQ(session.MediaFreeBytes(), 0u);
}

TEST_F(BurnerSessionTest, TheSnapshotIsTheSessionAsItStands)
{
    session.SelectDevice(0);
    session.ReadInsertedDisc(view);
    session.SelectSpeed(1);
    session.Fields().volumeLabel = "Disk_07";
    session.Fields().useJoliet = true;
    session.Fields().ejectWhenDone = true;
    session.SetVolumeTime(1000000);
    auto b1 = std::make_shared<CFileObject>("b", "/src/b1");
    auto a = std::make_shared<CFileObject>("a", "/src/a");
    auto b2 = std::make_shared<CFileObject>("b", "/src/b2");
    auto c = std::make_shared<CFileObject>("c", "/src/c");
    for (const auto& item : {b1, a, b2, c}) {
        session.AddItem(item);
    }
    session.RemoveItem(c.get());

    const SBurnSnapshot snapshot = session.TakeBurnSnapshot();
    EXPECT_TRUE(snapshot.deviceSelected);
    EXPECT_TRUE(snapshot.deviceHasData);
    EXPECT_EQ(snapshot.deviceUniqueId, "scripted:0");
    EXPECT_EQ(snapshot.writeSpeed, 5440);
    EXPECT_EQ(snapshot.volumeLabel, "Disk_07");
    EXPECT_TRUE(snapshot.useJoliet);
    EXPECT_TRUE(snapshot.useUdf);
    EXPECT_TRUE(snapshot.ejectWhenDone);
    EXPECT_EQ(snapshot.mediaFreeBytes, session.MediaFreeBytes());
    EXPECT_EQ(snapshot.volumeTime, 1000000);
    // As the file list shows them: by name, equal names in the order added.
    EXPECT_EQ(snapshot.items, (std::vector<std::shared_ptr<CBaseObject>>{a, b1, b2}));

    session.SelectDevice(-1);
    session.SelectSpeed(7);
    const SBurnSnapshot none = session.TakeBurnSnapshot();
    EXPECT_FALSE(none.deviceSelected);
    EXPECT_TRUE(none.deviceUniqueId.empty());
    EXPECT_EQ(none.writeSpeed, 0);
}

TEST(ImageFolderOf, TheLastListNamedGivesTheFolder)
{
    const struct
    {
        std::vector<std::string> args;
        std::optional<std::string> folder;
    } cases[] = {
        {{"--udf"}, std::nullopt},
        {{"--file", "list.txt"}, "."},
        {{"--file", "/list.txt"}, "/"},
        {{"--file=/a/b c/list.txt"}, "/a/b c"},
        {{"--file", "/a/one.txt", "-f", "/b/two.txt"}, "/b"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(ImageFolderOf(ParseCommandLine(test.args)), test.folder) << test.args.back();
    }
}

} // namespace

// Without a drive the disk goes to the smallest image medium that holds it as the window counts
// free space (sparse files stand in for big disks); a drive, or no items, leaves the choice.
TEST(ImageRecorderHoldingItems, TheSmallestMediumThatHoldsTheDisk)
{
    CTempFolder temp;
    CScriptedRecorderService service;
    for (const char* id :
         {"image:BD-R", "image:BD-R-DL", "image:CD-R", "image:DVD+R", "image:DVD+R-DL"}) {
        service.AddRecorder(id);
    }
    const auto textOf = [](const CBurnerSession& session, int index) {
        return index < 0 ? std::string("none")
                         : session.Devices()[static_cast<size_t>(index)].device->GetUniqueId();
    };
    // Mavrel's Disk Sizes for each medium fit it, so the hand-off chooses as its batch mode does.
    const int64_t megabyte = int64_t{1024} * 1024;
    const struct
    {
        int64_t size;
        const char* expected;
    } cases[] = {
        {300000, "image:CD-R"},
        {700 * megabyte, "image:CD-R"},
        {int64_t{359846} * 2048, "image:DVD+R"}, // the whole medium, and the items' allowance
        {4481 * megabyte, "image:DVD+R"},
        {8150 * megabyte, "image:DVD+R-DL"},
        {23790 * megabyte, "image:BD-R"},
        {30000 * megabyte, "image:BD-R-DL"},
        {60000 * megabyte, "image:BD-R-DL"}, // too large for all: the largest
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        CBurnerSession session(&service);
        ASSERT_TRUE(session.ListRecorders([](const std::string&) {}));
        EXPECT_EQ(textOf(session, session.ImageRecorderHoldingItems()), "none");
        const std::string file = temp.File("disk-" + std::to_string(c.size), c.size);
        session.AddItem(std::make_shared<CFileObject>("disk", file));
        EXPECT_EQ(textOf(session, session.ImageRecorderHoldingItems()), c.expected);
    }

    service.AddRecorder("/dev/sr0");
    CBurnerSession withDrive(&service);
    ASSERT_TRUE(withDrive.ListRecorders([](const std::string&) {}));
    withDrive.AddItem(std::make_shared<CFileObject>("a", temp.File("small", 1000)));
    EXPECT_EQ(withDrive.ImageRecorderHoldingItems(), -1);
    EXPECT_TRUE(withDrive.IsImageRecorder(withDrive.FindRecorder("image:CD-R")));
    EXPECT_FALSE(withDrive.IsImageRecorder(withDrive.FindRecorder("/dev/sr0")));
    EXPECT_EQ(withDrive.FindRecorder("image:none"), -1);
}

// korvex.ini keeps what else it holds, and a file that is not a profile is never written over.
TEST(KorvexProfile, ChoicesRoundTripAndOtherLinesStay)
{
    CTempFolder temp;
    const std::string path = temp.Path("korvex.ini");
    EXPECT_EQ(LoadKorvexChoices(path).recorderId, "");
    EXPECT_FALSE(LoadKorvexChoices(path).verifyData.has_value());

    WriteFile(path, "; mine\n[Other]\nkey=1\n");
    ASSERT_TRUE(SaveKorvexChoices(path, {"image:DVD+R", false}));
    SKorvexChoices read = LoadKorvexChoices(path);
    EXPECT_EQ(read.recorderId, "image:DVD+R");
    EXPECT_EQ(read.verifyData, false);
    EXPECT_NE(ReadFile(path).find("; mine\n[Other]\nkey=1\n"), std::string::npos);

    ASSERT_TRUE(SaveKorvexChoices(path, {"/dev/sr0", true}));
    read = LoadKorvexChoices(path);
    EXPECT_EQ(read.recorderId, "/dev/sr0");
    EXPECT_EQ(read.verifyData, true);

    std::string refused;
    EXPECT_FALSE(SaveKorvexChoices("/dev/null", {"x", true}, &refused));
    EXPECT_FALSE(refused.empty());

    // The lookup: the variable first.
    setenv("KORVEX_INI", path.c_str(), 1);
    EXPECT_EQ(KorvexProfilePath(), path);
    unsetenv("KORVEX_INI");
}
