#include "burner/session/CBurnerSession.h"
#include "platform/recording/ScriptedRecorder.h"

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
