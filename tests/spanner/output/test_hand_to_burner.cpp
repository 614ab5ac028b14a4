#include "spanner/output/BurnList.h"
#include "spanner/output/DiskEntryCheck.h"
#include "spanner/output/HandToBurner.h"

#include "OutputTestSupport.h"

#include <algorithm>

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
    // UDF alone is chosen, so a disk written here gets "--udf" unless a test picks another format.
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
        // The source is a real 3-byte file. The note's path is only listed and is never created
        // here.
        layout.entries.push_back({src.File("Photos/a b.jpg", 3), discPath});
        layout.entries.push_back({out.path + "/Disk_02.txt", "Disk_02.txt"});
        return layout;
    }

    bool Hand(const DiskLayout& layout, const std::string& label = "Disk_02")
    {
        // Whether the hand-off went through and whether a disc was made are kept apart: a burner
        // that fails still returns true, and only outcome.end tells the end. A disc written with
        // files left out does not count as success here.
        const bool ran = HandToBurner(host, host.GetSettings(), tools, layout, label, outcome);
        burnerSucceeded = outcome.end == DiskEnd::kWritten;
        return ran;
    }

    bool BurnerStarted() const { return Exists(record + "/args"); }
    std::vector<std::string> BurnerArgs() const { return SplitNul(ReadFile(record + "/args")); }
    // The value after `option` in the burner's arguments.
    std::string BurnerArg(const std::string& option) const
    {
        const std::vector<std::string> args = BurnerArgs();
        const auto at = std::find(args.begin(), args.end(), option);
        // Empty when the option is missing or is the last argument.
        return at != args.end() && at + 1 != args.end() ? *(at + 1) : std::string();
    }
    // The hand-off's working files still in the output folder.
    std::vector<std::string> WorkFilesLeft() const
    {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(out.path)) {
            const std::string name = entry.path().filename().string();
            if (name.find("fileListInternal") != std::string::npos ||
                name.find("korvex-result") != std::string::npos) {
                left.push_back(name);
            }
        }
        return left;
    }

    bool burnerSucceeded = false;
    SDiskOutcome outcome;
};

TEST_F(CHandToBurner, StartsTheBurnerWithTheListAndLabelThenDeletesTheList)
{
    const DiskLayout layout = Disk();
    ASSERT_TRUE(Hand(layout));
    EXPECT_TRUE(burnerSucceeded);
    // The list and the result file have names of this run's own, in the output folder.
    const std::string list = BurnerArg("--file");
    const std::string result = BurnerArg("--result");
    // The result file's name begins with a dot, while the list's name does not.
    EXPECT_EQ(list.rfind(out.path + "/fileListInternal-", 0), 0u) << list;
    EXPECT_EQ(list.substr(list.size() - 5), ".burn");
    EXPECT_EQ(result.rfind(out.path + "/.korvex-result-", 0), 0u) << result;
    // The format's option comes first and the result file last. "--t" and "--q" are passed on
    // every hand-off shown.
    EXPECT_EQ(BurnerArgs(),
              (std::vector<std::string>{"--udf", "--media", "--file", list, "--label", "Disk_02",
                                        "--t", "--q", "--result", result}));
    // The list as the burner read it: one line per entry, the note last, the bytes unchanged.
    EXPECT_EQ(ReadFile(record + "/list.burn"), "Photos/a b.jpg>" + src.path +
                                                   "/Photos/a b.jpg\nDisk_02.txt>" + out.path +
                                                   "/Disk_02.txt\n");
    EXPECT_TRUE(WorkFilesLeft().empty());
    EXPECT_EQ(outcome.written, out.path + "/Disk_02.iso");
    EXPECT_EQ(host.status, "Writing Disk_02 to disk");
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(CHandToBurner, BatchArgumentsGoAroundTheBurnersOwn)
{
    // Leading arguments go before the format option and trailing ones after the result file, as
    // the expected vector shows.
    tools.burnerLeadingArgs = {"--batch"};
    tools.burnerTrailingArgs = {"--recorder", "image:DVD+R"};
    host.choices.useUdf = false;
    host.choices.useJoliet = true;
    ASSERT_TRUE(Hand(Disk()));
    EXPECT_EQ(BurnerArgs(), (std::vector<std::string>{
                                "--batch", "--juliet", "--media", "--file", BurnerArg("--file"),
                                "--label", "Disk_02", "--t", "--q", "--result",
                                BurnerArg("--result"), "--recorder", "image:DVD+R"}));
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
    // A long name only warns: the burner is started in every case.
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

TEST_P(CHandToBurnerFormat, RefusedFormatLeavesNothingAndStartsNothing)
{
    // Joliet is already off from the fixture, so with UDF off this leaves either ISO 1999 alone or
    // no format at all.
    host.choices.useUdf = false;
    host.choices.useIso1999 = GetParam().iso1999;
    EXPECT_FALSE(Hand(Disk()));
    EXPECT_EQ(host.messages, std::vector<std::string>{GetParam().message});
    EXPECT_FALSE(BurnerStarted());
    EXPECT_TRUE(WorkFilesLeft().empty());
    EXPECT_EQ(outcome.end, DiskEnd::kNotWritten);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CHandToBurnerFormat,
    ::testing::Values(FormatCase{"Iso1999", true, "ISO 1999 support is not finished"},
                      FormatCase{"NoneSet", false, "Select a disc Format first (suggested: UDF)"}),
    [](const auto& testParam) { return std::string(testParam.param.name); });

TEST_F(CHandToBurner, BurnerThatCannotStartIsReportedAndItsListRemoved)
{
    // An empty folder and a PATH holding only that folder leave no korvex to find, neither beside
    // the program nor by search.
    tools.burnerFolder = data.Folder("empty");
    const std::string path = getenv("PATH");
    setenv("PATH", tools.burnerFolder.c_str(), 1);
    const bool ran = Hand(Disk());
    // PATH is put back before any assertion, so the following tests see the original search path.
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(host.messages, std::vector<std::string>{"Error launching internal buring engine!"});
    EXPECT_TRUE(WorkFilesLeft().empty());
}

TEST_F(CHandToBurner, BurnerIsFoundOnPathWhenNotBesideTheProgram)
{
    tools.burnerFolder = data.Folder("empty");
    // A folder without the burner gives the bare name, which is left to the PATH search, and a
    // folder with it gives the full path.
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
        EXPECT_TRUE(WorkFilesLeft().empty());
    }
}

// Korvex's result file tells a disc made from a window closed unburned, a failed or cancelled
// burn, and files left out; exit status 0 alone is no proof of a disc.
TEST_F(CHandToBurner, EachEndOfTheBurnerIsToldApart)
{
    struct SCase
    {
        const char* end;
        DiskEnd expected;
        const char* why;
        size_t messages;
    };
    const SCase cases[] = {
        {"burned", DiskEnd::kWritten, "", 0},
        {"closed", DiskEnd::kNotWritten, "closed without burning", 0},
        {"failed", DiskEnd::kNotWritten, "the burn failed", 1},
        {"cancelled", DiskEnd::kNotWritten, "the burn was cancelled", 1},
        {"leftout:2", DiskEnd::kWrittenLeftOut, "2 files could not be read", 0},
        {"leftout:1", DiskEnd::kWrittenLeftOut, "1 file could not be read", 0},
    };
    for (const SCase& test : cases) {
        setenv("KORVEX_STANDIN_END", test.end, 1);
        host.messages.clear();
        EXPECT_TRUE(Hand(Disk()));
        EXPECT_EQ(outcome.end, test.expected) << test.end;
        EXPECT_EQ(outcome.why, test.why) << test.end;
        EXPECT_EQ(host.messages.size(), test.messages) << test.end;
        EXPECT_TRUE(WorkFilesLeft().empty()) << test.end;
    }
}

TEST(BurnerOutcome, ReadsTheResultLines)
{
    // One burn that made the disc counts, whatever came after; the image path is unescaped.
    SDiskOutcome outcome =
        BurnerOutcome("failed 0 \nburned 0 /o/a\\\\b\\nc.iso\nfailed 0 \n", false, "x");
    EXPECT_EQ(outcome.end, DiskEnd::kWritten);
    EXPECT_EQ(outcome.written, "/o/a\\b\nc.iso");
    // With no result line, the third argument is told as what happened to the built-in burner.
    outcome = BurnerOutcome("", false, "was ended by signal 9");
    EXPECT_EQ(outcome.end, DiskEnd::kNotWritten);
    EXPECT_EQ(outcome.why, "the built-in burner was ended by signal 9");
    EXPECT_EQ(BurnerOutcome("garbage\n", true, "").why, "closed without burning");
}

TEST_F(CHandToBurner, ListFileThatCannotBeCreatedIsReported)
{
    // The output folder is a subfolder that does not exist, so the list cannot be created and the
    // burner is never reached.
    host.outputDirectory = out.path + "/missing/";
    EXPECT_FALSE(Hand(Disk()));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(
        host.messages[0].rfind("Error creating list of files in\n" + out.path + "/missing/\n", 0),
        0u)
        << host.messages[0];
    EXPECT_FALSE(BurnerStarted());
}

// Something of the list's old name in the folder is not ours: it stays as it was.
TEST_F(CHandToBurner, WhatTheHandOffDidNotMakeStays)
{
    // A folder and a file under names a list could have had must survive the hand-off, and the
    // list must take another name.
    std::filesystem::create_directory(out.path + "/fileListInternal.burn");
    WriteFile(out.path + "/MKISOFSfileList.txt", "theirs");
    ASSERT_TRUE(Hand(Disk()));
    EXPECT_TRUE(std::filesystem::is_directory(out.path + "/fileListInternal.burn"));
    EXPECT_EQ(ReadFile(out.path + "/MKISOFSfileList.txt"), "theirs");
    EXPECT_NE(BurnerArg("--file"), out.path + "/fileListInternal.burn");
}

// Names the list cannot carry refuse the disk by name instead of splitting a line.
TEST_F(CHandToBurner, NamesTheListCannotCarryRefuseTheDisk)
{
    // The second text of each pair is how the name shows in the message: a line break or a return
    // is shown as a backslash escape.
    const std::vector<std::pair<std::string, std::string>> bad{
        {"a>b.txt", "a>b.txt"},
        {"line\nbreak.txt", "line\\nbreak.txt"},
        {"return\r.txt", "return\\r.txt"},
    };
    for (const auto& [name, shown] : bad) {
        host.messages.clear();
        DiskLayout layout = Disk();
        // The bad entry goes first, so the refusal comes before the good file is listed.
        layout.entries.insert(layout.entries.begin(), {src.File(name, 1), name});
        EXPECT_FALSE(Hand(layout)) << shown;
        EXPECT_FALSE(BurnerStarted());
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].rfind("Disk_02 was not written", 0), 0u);
        EXPECT_NE(host.messages[0].find(src.path + "/" + shown), std::string::npos)
            << host.messages[0];
        EXPECT_TRUE(WorkFilesLeft().empty());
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
    // The exact same entry twice, with the same source and disc path, is listed once, so the list
    // equals the one made without the copy.
    layout.entries.insert(layout.entries.begin() + 1, layout.entries[0]);
    ASSERT_TRUE(Hand(layout));
    EXPECT_EQ(ReadFile(record + "/list.burn"), FormatBurnList(Disk().entries));

    // Removed so that BurnerStarted below reflects only the second hand-off.
    std::filesystem::remove(record + "/args");
    layout = Disk();
    const std::string other = src.File("Other/a b.jpg", 1);
    // Another source under the same disc path clashes, and the message names both sources.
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
        // Cleared at the start of each format pass so the pass's first check sees only its own
        // hand-off.
        std::remove((record + "/args").c_str());
        DiskLayout layout;
        layout.entries.push_back({src.File("big.bin", int64_t{5} * 1048576), "big.bin"});
        // A 5 MiB file is refused at a Disk Size of "1" and goes on at "8".
        host.diskSize = "1";
        EXPECT_FALSE(Hand(layout));
        EXPECT_FALSE(BurnerStarted());
        EXPECT_TRUE(WorkFilesLeft().empty());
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
    // The folder is flagged as a folder in the plan. The file added after it is not listed.
    layout.entries.push_back({folder, "Photos/Later", 0, 0, true});
    // This entry is not flagged as a folder, yet it is listed as an empty folder, "etc/>", because
    // its source is a folder.
    layout.entries.push_back({src.Folder("Etc"), "etc"}); // a folder the plan calls a file
    ASSERT_TRUE(Hand(layout));
    const std::string list = ReadFile(record + "/list.burn");
    EXPECT_NE(list.find("\nPhotos/Later/>\n"), std::string::npos) << list;
    EXPECT_NE(list.find("\netc/>\n"), std::string::npos) << list;
    // No folder's source path appears in the list, so the burner has nothing to read into the
    // folder.
    EXPECT_EQ(list.find(folder), std::string::npos) << list;
}

} // namespace
