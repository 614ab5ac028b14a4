#include "spanner/output/BurnList.h"
#include "spanner/output/DiskEntryCheck.h"
#include "spanner/output/HandToBurner.h"

#include "OutputTestSupport.h"

namespace {

std::vector<std::string> SplitNul(const std::string& bytes)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end = bytes.find('\0'); end != std::string::npos;
         start = end + 1, end = bytes.find('\0', start)) {
        parts.push_back(bytes.substr(start, end - start));
    }
    return parts;
}

class CHandToBurner : public COutputTest
{
protected:
    CHandToBurner()
    {
        host.choices.useUdf = true;
        host.choices.useJoliet = false;
        host.choices.useIso1999 = false;
    }

    // A disk of one file and its note, as the driver hands it over.
    DiskLayout Disk(const std::string& discPath = "Photos/a b.jpg")
    {
        DiskLayout layout;
        layout.entries.push_back({src.File("Photos/a b.jpg", 3), discPath});
        layout.entries.push_back({out.path + "/Disk_02.txt", "Disk_02.txt"});
        return layout;
    }

    bool Hand(const DiskLayout& layout, const std::string& label = "Disk_02")
    {
        bool succeeded = false;
        const bool ran = HandToBurner(host, host.GetSettings(), tools, layout, label, succeeded);
        burnerSucceeded = succeeded;
        return ran;
    }

    std::string ListFile() const { return out.path + "/fileListInternal.burn"; }
    bool BurnerStarted() const { return Exists(record + "/args"); }
    std::vector<std::string> BurnerArgs() const { return SplitNul(ReadFile(record + "/args")); }

    bool burnerSucceeded = false;
};

TEST_F(CHandToBurner, StartsTheBurnerWithTheListAndLabelThenDeletesTheList)
{
    const DiskLayout layout = Disk();
    ASSERT_TRUE(Hand(layout));
    EXPECT_TRUE(burnerSucceeded);
    EXPECT_EQ(BurnerArgs(), (std::vector<std::string>{"--udf", "--media", "--file", ListFile(),
                                                      "--label", "Disk_02", "--t", "--q"}));
    // The list as the burner read it: one line per entry, the note last, the bytes unchanged.
    EXPECT_EQ(ReadFile(record + "/list.burn"), "Photos/a b.jpg>" + src.path +
                                                   "/Photos/a b.jpg\nDisk_02.txt>" + out.path +
                                                   "/Disk_02.txt\n");
    EXPECT_FALSE(Exists(ListFile()));
    EXPECT_EQ(host.status, "Writing Disk_02 to disk");
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(CHandToBurner, BatchArgumentsGoAroundTheBurnersOwn)
{
    tools.burnerLeadingArgs = {"--batch"};
    tools.burnerTrailingArgs = {"--recorder", "image:DVD+R"};
    host.choices.useUdf = false;
    host.choices.useJoliet = true;
    ASSERT_TRUE(Hand(Disk()));
    EXPECT_EQ(BurnerArgs(), (std::vector<std::string>{"--batch", "--juliet", "--media", "--file",
                                                      ListFile(), "--label", "Disk_02", "--t",
                                                      "--q", "--recorder", "image:DVD+R"}));
}

struct LongNameCase
{
    const char* name;
    bool joliet;
    size_t length;
    bool warned;
};

class CHandToBurnerLongName : public CHandToBurner,
                              public ::testing::WithParamInterface<LongNameCase>
{
};

TEST_P(CHandToBurnerLongName, WarnsOnlyForJolietAbove255Characters)
{
    host.choices.useJoliet = GetParam().joliet;
    host.choices.useUdf = !GetParam().joliet;
    // Folders count: the whole path on the disc is measured, in characters, not bytes.
    const std::string discPath = "dir/" + std::string(GetParam().length - 5, 'x') + "\xc3\xa9";
    ASSERT_EQ(CharacterCount(discPath), GetParam().length);
    ASSERT_TRUE(Hand(Disk(discPath)));
    EXPECT_TRUE(BurnerStarted());
    EXPECT_EQ(host.messages, GetParam().warned ? std::vector<std::string>{kLongNameWarning}
                                               : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Lengths, CHandToBurnerLongName,
                         ::testing::Values(LongNameCase{"Joliet255", true, 255, false},
                                           LongNameCase{"Joliet256", true, 256, true},
                                           LongNameCase{"Udf300", false, 300, false}),
                         [](const auto& testParam) { return std::string(testParam.param.name); });

struct FormatCase
{
    const char* name;
    bool iso1999;
    const char* message;
};

class CHandToBurnerFormat : public CHandToBurner, public ::testing::WithParamInterface<FormatCase>
{
};

TEST_P(CHandToBurnerFormat, RefusedFormatKeepsTheListAndStartsNothing)
{
    host.choices.useUdf = false;
    host.choices.useIso1999 = GetParam().iso1999;
    EXPECT_FALSE(Hand(Disk()));
    EXPECT_EQ(host.messages, std::vector<std::string>{GetParam().message});
    EXPECT_FALSE(BurnerStarted());
    EXPECT_TRUE(Exists(ListFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CHandToBurnerFormat,
    ::testing::Values(FormatCase{"Iso1999", true, "ISO 1999 support is not finished"},
                      FormatCase{"NoneSet", false, "Select a disc Format first (suggested: UDF)"}),
    [](const auto& testParam) { return std::string(testParam.param.name); });

TEST_F(CHandToBurner, BurnerThatCannotStartIsReportedAndItsListRemoved)
{
    tools.burnerFolder = data.Folder("empty");
    const std::string path = getenv("PATH");
    setenv("PATH", tools.burnerFolder.c_str(), 1);
    const bool ran = Hand(Disk());
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(host.messages, std::vector<std::string>{"Error launching internal buring engine!"});
    EXPECT_FALSE(Exists(ListFile()));
}

TEST_F(CHandToBurner, BurnerIsFoundOnPathWhenNotBesideTheProgram)
{
    tools.burnerFolder = data.Folder("empty");
    EXPECT_EQ(BurnerProgram(tools.burnerFolder), "korvex");
    EXPECT_EQ(BurnerProgram(STANDIN_FOLDER), std::string(STANDIN_FOLDER) + "/korvex");
    const std::string path = getenv("PATH");
    setenv("PATH", STANDIN_FOLDER, 1);
    const bool ran = Hand(Disk());
    setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(BurnerStarted());
}

TEST_F(CHandToBurner, BurnerFailureIsSeen)
{
    for (const char* how : {"1", "signal"}) {
        setenv("KORVEX_STANDIN_EXIT", how, 1);
        host.messages.clear();
        EXPECT_TRUE(Hand(Disk()));
        EXPECT_FALSE(burnerSucceeded) << how;
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_NE(host.messages[0].find("Disk_02"), std::string::npos);
        EXPECT_FALSE(Exists(ListFile()));
    }
}

TEST_F(CHandToBurner, ListFileThatCannotBeCreatedIsReported)
{
    host.outputDirectory = out.path + "/missing/";
    EXPECT_FALSE(Hand(Disk()));
    EXPECT_EQ(host.messages,
              std::vector<std::string>{"Error creating list of files:\n" + out.path +
                                       "/missing/fileListInternal.burn\nMake sure you have "
                                       "permission to write to that directory!"});
    EXPECT_FALSE(BurnerStarted());
}

// Names the list cannot carry refuse the disk by name instead of splitting a line.
TEST_F(CHandToBurner, NamesTheListCannotCarryRefuseTheDisk)
{
    const std::vector<std::pair<std::string, std::string>> bad{
        {"a>b.txt", "a>b.txt"},
        {"line\nbreak.txt", "line\\nbreak.txt"},
        {"return\r.txt", "return\\r.txt"},
    };
    for (const auto& [name, shown] : bad) {
        host.messages.clear();
        DiskLayout layout = Disk();
        layout.entries.insert(layout.entries.begin(), {src.File(name, 1), name});
        EXPECT_FALSE(Hand(layout)) << shown;
        EXPECT_FALSE(BurnerStarted());
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].rfind("Disk_02 was not written", 0), 0u);
        EXPECT_NE(host.messages[0].find(src.path + "/" + shown), std::string::npos)
            << host.messages[0];
        EXPECT_FALSE(Exists(ListFile()));
    }
    // A '>' in a source folder's name is no problem: the line splits at its first '>'.
    host.messages.clear();
    DiskLayout layout = Disk();
    layout.entries.insert(layout.entries.begin(), {src.File("x>y/c.txt", 1), "c.txt"});
    EXPECT_TRUE(Hand(layout));
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(CHandToBurner, SameSourceTwiceIsListedOnceAndADifferentOneClashes)
{
    DiskLayout layout = Disk();
    layout.entries.insert(layout.entries.begin() + 1, layout.entries[0]);
    ASSERT_TRUE(Hand(layout));
    EXPECT_EQ(ReadFile(record + "/list.burn"), FormatBurnList(Disk().entries));

    std::filesystem::remove(record + "/args");
    layout = Disk();
    const std::string other = src.File("Other/a b.jpg", 1);
    layout.entries.insert(layout.entries.begin() + 1, {other, "Photos/a b.jpg"});
    EXPECT_FALSE(Hand(layout));
    EXPECT_FALSE(BurnerStarted());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find(other), std::string::npos);
    EXPECT_NE(host.messages[0].find(src.path + "/Photos/a b.jpg"), std::string::npos);
}

} // namespace

namespace {

// An image larger than the Disk Size is refused by name before the burner makes it, in both of
// the burner's formats; one that fits goes on.
TEST_F(CHandToBurner, AnImageLargerThanTheDiskIsRefusedBeforeTheBurnerStarts)
{
    for (const bool joliet : {false, true}) {
        SCOPED_TRACE(joliet ? "joliet" : "udf");
        host.choices.useUdf = !joliet;
        host.choices.useJoliet = joliet;
        host.messages.clear();
        std::remove((record + "/args").c_str());
        DiskLayout layout;
        layout.entries.push_back({src.File("big.bin", 5 * 1048576), "big.bin"});
        host.diskSize = "1";
        EXPECT_FALSE(Hand(layout));
        EXPECT_FALSE(BurnerStarted());
        EXPECT_FALSE(Exists(ListFile()));
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].rfind("Disk_02 was not written: its image would be ", 0), 0u)
            << host.messages[0];
        host.diskSize = "8";
        EXPECT_TRUE(Hand(layout));
        EXPECT_TRUE(BurnerStarted());
    }
}

// A planned folder goes on the disc empty, whatever it holds at write time: its line names no
// source, so the burner has nothing to fill it from.
TEST_F(CHandToBurner, APlannedFolderIsListedEmptyWhateverItHoldsNow)
{
    DiskLayout layout = Disk();
    const std::string folder = src.Folder("Later");
    src.File("Later/arrived.bin", 1000);
    layout.entries.push_back({folder, "Photos/Later", 0, 0, true});
    layout.entries.push_back({src.Folder("Etc"), "etc"}); // a folder the plan calls a file
    ASSERT_TRUE(Hand(layout));
    const std::string list = ReadFile(record + "/list.burn");
    EXPECT_NE(list.find("\nPhotos/Later/>\n"), std::string::npos) << list;
    EXPECT_NE(list.find("\netc/>\n"), std::string::npos) << list;
    EXPECT_EQ(list.find(folder), std::string::npos) << list;
}

} // namespace
