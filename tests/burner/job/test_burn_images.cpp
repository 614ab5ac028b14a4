// The burn job end to end on the image-file recorders: a BurnList with awkward names becomes
// an image that 7z and xorriso read back byte for byte, its checksum list passes sha256sum;
// cancelled burns leave no file and no thread.

#include "BurnJobTestSupport.h"
#include "burner/session/CommandLine.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"
#include "tests/support/HashingThreads.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Collects the items a BurnList yields.
class CListTarget : public ICommandLineTarget
{
public:
    std::vector<std::shared_ptr<CBaseObject>> items;
    std::vector<std::string> messages;
    void SelectDevice(int) override {}
    void ReadInsertedDisc() override {}
    void SetTitle(const std::string&) override {}
    void MessageBox(const std::string& text) override { messages.push_back(text); }
    void AddListItem(std::shared_ptr<CBaseObject> item) override { items.push_back(item); }
    void UpdateCapacity() override {}
    void UpdateBurnButton() override {}
};

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* listing = opendir(folder.c_str())) {
        while (dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class BurnImages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* tool : {"7z", "xorriso"}) {
            if (!HaveProgram(tool)) {
                GTEST_SKIP() << tool << " missing";
            }
        }
        setenv("KORVEX_LOCK_DIR", (dir / "locks").c_str(), 1);
        MakeDirs(dir / "out");
        MakeDirs(dir / "src/Tree/empty");
        MakeDirs(dir / "src/Tree/sub");
        // Names that break naive lists and shells; the disc path is the part after "src/".
        const std::vector<std::pair<std::string, std::string>> files = {
            {"Tree/with blank.txt", "blank"},
            {"Tree/quote\"s and 'single'", "quotes"},
            {"Tree/bytes \xff\xfe not UTF-8", "raw"},
            {"Tree/-leading", "dash"},
            {"Tree/Gr\xc3\xbc\xc3\x9f"
             "e.txt",
             "umlaut"},
            {"Tree/sub/zero", ""},
            {"Tree/sub/big.bin", std::string(300000, '\x5a')},
        };
        std::string list;
        for (const auto& [path, bytes] : files) {
            WriteFile(dir / ("src/" + path), bytes);
            list += path + ">" + (dir / ("src/" + path)) + "\n";
        }
        list += "Tree/empty>" + (dir / "src/Tree/empty") + "\n";
        // A folder line stands for the folder with what it holds.
        MakeDirs(dir / "extra/inner");
        WriteFile(dir / "extra/inner/x.txt", "inside");
        list += "Tree/Extra>" + (dir / "extra") + "\n";
        // A source with '>' in its name: the line splits at the first one.
        WriteFile(dir / "a>b>c.bin", std::string(5000, '>'));
        list += "Tree/abc.bin>" + (dir / "a>b>c.bin") + "\n";
        WriteFile(dir / "out/Disk_00.txt", "note\r\n");
        list += "Disk_00.txt>" + (dir / "out/Disk_00.txt"); // no final line feed
        WriteFile(dir / "out/fileListInternal.burn", list);

        expected = Inventory(dir / "src");
        expected["Disk_00.txt"] = Hash("note\r\n");
        expected["Tree/abc.bin"] = Hash(std::string(5000, '>'));
        expected["Tree/Extra"] = expected["Tree/Extra/inner"] = ~uint64_t{0};
        expected["Tree/Extra/inner/x.txt"] = Hash("inside");
        // Rock Ridge keeps the bytes; Joliet and UDF names are Unicode: a byte that is not UTF-8
        // reads back as its Latin-1 letter.
        expectedRockRidge = expected;
        const auto raw = expected.find("Tree/bytes \xff\xfe not UTF-8");
        expected["Tree/bytes \xc3\xbf\xc3\xbe not UTF-8"] = raw->second;
        expected.erase(raw);
    }

    // Burns the list to `recorderId` and returns the host's reports.
    std::vector<CTestBurnHost::SDone> BurnList(const std::string& recorderId, bool joliet,
                                               int cancelAtProgress = -1)
    {
        CListTarget target;
        LoadBurnList(dir / "out/fileListInternal.burn", target);
        EXPECT_TRUE(target.messages.empty());
        CTestBurnHost host;
        host.cancelAtProgress = cancelAtProgress;
        CBurnJob job(host);
        host.job = &job;
        job.SetImageFolder(dir / "out");
        host.snapshot.deviceSelected = host.snapshot.deviceHasData = true;
        host.snapshot.deviceUniqueId = recorderId;
        host.snapshot.writeSpeed = 100000;
        host.snapshot.volumeLabel = "Disk_00";
        host.snapshot.useIso = host.snapshot.useJoliet = joliet;
        host.snapshot.useUdf = !joliet;
        host.snapshot.items = target.items;
        job.BurnOrCancel();
        while (job.IsThreadRunning()) {
            usleep(1000);
        }
        job.Join();
        return host.Dones();
    }

    // What a reader extracts from `image` into `folder` ("7z" with a type, or "xorriso").
    std::map<std::string, uint64_t> Extract(const std::string& reader, const std::string& image,
                                            const std::string& folder)
    {
        const auto run =
            reader == "xorriso"
                ? RunProgram(
                      {"xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", folder})
                : RunProgram({"7z", "x", "-y", "-t" + reader.substr(3), image, "-o" + folder});
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        RunProgram({"chmod", "-R", "u+rwx", folder});
        return Inventory(folder);
    }

    // Adds files that fill several of the hashing threads' blocks and many small ones, then
    // the checksum list, to the BurnList.
    void AddChecksumList()
    {
        std::string list = ReadFile(dir / "out/fileListInternal.burn") + "\n";
        std::string large;
        for (size_t i = 0; large.size() < (size_t{5} << 19) + 7; ++i) {
            large += std::to_string(i * 2654435761u) + ",";
        }
        WriteFile(dir / "src/Tree/sub/large.bin", large);
        list += "Tree/sub/large.bin>" + (dir / "src/Tree/sub/large.bin") + "\n";
        for (int i = 0; i < 40; ++i) {
            const std::string name = "Tree/many/" + std::to_string(i);
            WriteFile(dir / ("src/" + name),
                      large.substr(static_cast<size_t>(i) * 997, static_cast<size_t>(i) * 997));
            list += name + ">" + (dir / ("src/" + name)) + "\n";
        }
        list += "Disk_00.sha256>\n";
        WriteFile(dir / "out/fileListInternal.burn", list);
    }

    CTempFolder dir;
    std::map<std::string, uint64_t> expected;
    std::map<std::string, uint64_t> expectedRockRidge;
};

TEST_F(BurnImages, UdfImageBesideTheListReadsBackByteForByteWith7z)
{
    const auto dones = BurnList("image:CD-R", false);
    ASSERT_EQ(dones.size(), 1u);
    EXPECT_EQ(dones[0].text, "");
    EXPECT_GE(dones[0].code, 0);
    ASSERT_EQ(Names(dir / "out"),
              (std::vector<std::string>{"Disk_00.iso", "Disk_00.txt", "fileListInternal.burn"}));
    EXPECT_EQ(Extract("7z udf", dir / "out/Disk_00.iso", dir / "udf"), expected);
}

TEST_F(BurnImages, JolietImageReadsBackByteForByteWithXorrisoAnd7z)
{
    const std::string image = dir / "named.iso";
    const auto dones = BurnList("image:DVD+R:" + image, true);
    ASSERT_EQ(dones.size(), 1u);
    EXPECT_EQ(dones[0].text, "");
    // xorriso reads Rock Ridge, 7z Joliet.
    EXPECT_EQ(Extract("xorriso", image, dir / "xorriso"), expectedRockRidge);
    EXPECT_EQ(Extract("7z iso", image, dir / "iso7z"), expected);
}

TEST_F(BurnImages, ChecksumListMadeWhileTheImageStreamsPassesSha256sum)
{
    AddChecksumList();
    // Each list names the files as the image's reader sees them: UDF, or Rock Ridge.
    const struct
    {
        std::string recorder;
        bool joliet;
        std::string reader;
    } cases[] = {{"image:CD-R", false, "7z udf"},
                 {"image:DVD+R:" + (dir / "joliet.iso"), true, "xorriso"}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.reader);
        RunProgram({"rm", "-f", dir / "out/Disk_00.iso"});
        const auto dones = BurnList(each.recorder, each.joliet);
        ASSERT_EQ(dones.size(), 1u);
        EXPECT_EQ(dones[0].text, "");
        const std::string image = each.joliet ? dir / "joliet.iso" : dir / "out/Disk_00.iso";
        const std::string folder = dir / ("read " + each.reader.substr(3));
        Extract(each.reader, image, folder);
        const auto check = RunProgram(
            {"sh", "-c", "cd \"$1\" && sha256sum -c --strict Disk_00.sha256", "sh", folder});
        EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
        // Every file but the list itself is listed.
        const auto files = Inventory(folder);
        const auto folders = std::count_if(files.begin(), files.end(),
                                           [](const auto& file) { return file.second == ~0ull; });
        EXPECT_EQ(std::count(check.output.begin(), check.output.end(), '\n'),
                  static_cast<long>(files.size()) - folders - 1);
    }
}

TEST_F(BurnImages, ACancelWhileTheListIsMadeLeavesNoHashingThread)
{
    AddChecksumList();
    for (const int cancelAt : {1, 2, 3}) {
        const auto dones = BurnList("image:CD-R", false, cancelAt);
        ASSERT_EQ(dones.size(), 1u);
        EXPECT_LT(dones[0].code, 0);
        EXPECT_FALSE(Exists(dir / "out/Disk_00.iso"));
        EXPECT_EQ(HashingThreads(), 0u) << "cancelled at progress " << cancelAt;
    }
}

TEST_F(BurnImages, ACancelledWriteLeavesNoImageFile)
{
    const auto dones = BurnList("image:CD-R", false, 1);
    ASSERT_EQ(dones.size(), 1u);
    EXPECT_LT(dones[0].code, 0);
    EXPECT_EQ(Names(dir / "out"),
              (std::vector<std::string>{"Disk_00.txt", "fileListInternal.burn"}));
}

} // namespace
