// The burner's command line as argv tokens, the BurnList reader that turns lines into items,
// and the capacity figures.

#include "burner/session/Capacity.h"
#include "burner/session/CommandLine.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Records what the command line asks of the window, in order.
class CRecordingTarget : public ICommandLineTarget
{
public:
    // Each call to the target appends one text here, so a test compares the whole sequence,
    // including its order and any repeats, with one vector.
    std::vector<std::string> calls;
    // Keeps the pointers that AddListItem received, in the order they arrived.
    std::vector<std::shared_ptr<CBaseObject>> items;
    // Starts at kBurnerTitle, and only SetTitle replaces it, so a test that expects a label here
    // shows that the title was set.
    std::string title = kBurnerTitle;

    void SelectDevice(int index) override { calls.push_back("select " + std::to_string(index)); }
    void ReadInsertedDisc() override { calls.push_back("read disc"); }
    void SetTitle(const std::string& text) override
    {
        title = text;
        calls.push_back("title " + text);
    }
    void MessageBox(const std::string& text) override { calls.push_back("box " + text); }
    void AddListItem(std::shared_ptr<CBaseObject> item) override
    {
        // Joins the disc path and the source path with "|". A list line
        // "Photos/a.jpg>/data/Photos/a.jpg" is recorded as "item Photos/a.jpg|/data/Photos/a.jpg".
        calls.push_back("item " + item->discPath + "|" + item->sourcePath);
        items.push_back(item);
    }
    void UpdateCapacity() override { calls.push_back("capacity"); }
    void UpdateBurnButton() override { calls.push_back("burn button"); }
};

// Keeps the fields and the recording target together in one heap object. Apply hands back the
// target that ApplyCommandLine wrote into, reached through the unique_ptr.
struct SApplied
{
    SBurnerFields fields;
    CRecordingTarget target;
};

std::unique_ptr<SApplied> Apply(const std::vector<std::string>& args)
{
    auto applied = std::make_unique<SApplied>();
    // ISO and Joliet are switched on over the defaults, so each case can show which options turn
    // them off. The case with no arguments expects UDF on as well, and that comes from
    // DefaultBurnerFields.
    applied->fields = DefaultBurnerFields();
    applied->fields.useIso = applied->fields.useJoliet = true;
    // Parsing and applying are separate steps. ParseCommandLine only turns the tokens into an
    // SCommandLine, and ApplyCommandLine changes the fields and makes every call on the target.
    ApplyCommandLine(ParseCommandLine(args), applied->fields, applied->target);
    return applied;
}

TEST(CommandLine, MavrelsFirstDiskSetsEverythingInOrder)
{
    CTempFolder dir;
    // The folder name holds a blank and double quotes, so the test shows that the --file value is
    // used as one token, exactly as given.
    const std::string list = dir / "with blank \"quoted\"/fileListInternal.burn";
    MakeDirs(dir / "with blank \"quoted\"");
    // Two list lines. The second one's disc name matches the label, as in the hand-off.
    WriteFile(list, "Photos/a.jpg>/data/Photos/a.jpg\nDisk_00.txt>/tmp/Disk_00.txt\n");
    // "--media" comes before "--file" and "--label" here, yet the expected calls put "read disc"
    // first and the list items after the title.
    const auto applied =
        Apply({"--udf", "--media", "--file", list, "--label", "Disk_00", "--t", "--q"});
    const SBurnerFields& fields = applied->fields;
    // "--udf" clears ISO and Joliet because any option first turns all three file systems off; the
    // letter u then sets UDF again.
    EXPECT_FALSE(fields.useIso);
    EXPECT_FALSE(fields.useJoliet);
    EXPECT_TRUE(fields.useUdf);
    EXPECT_EQ(fields.volumeLabel, "Disk_00");
    // "--q" is the option that sets askForAnotherCopy.
    EXPECT_TRUE(fields.askForAnotherCopy);
    EXPECT_EQ(applied->target.title, "Disk_00");
    // The disc is read before the list is loaded, and the list once, after every option.
    EXPECT_EQ(applied->target.calls,
              (std::vector<std::string>{
                  "read disc", "title Disk_00", "item Photos/a.jpg|/data/Photos/a.jpg",
                  "item Disk_00.txt|/tmp/Disk_00.txt", "capacity", "burn button"}));
}

TEST(CommandLine, OptionsTable)
{
    // The label used when no --label is given. It is read once so that every row of the table
    // compares against the same text.
    const std::string date = DateLabel();
    struct SCase
    {
        std::vector<std::string> args;
        bool iso, joliet, udf, ask;
        std::string label;
        std::vector<std::string> calls;
    };
    // Each row gives the arguments, the expected ISO, Joliet, UDF and another-copy flags, the
    // expected label and the calls the target should record.
    const std::vector<SCase> cases = {
        // Nothing given: nothing is reset.
        {{}, true, true, true, false, date, {}},
        // Any option turns the three file systems off first.
        {{"/q"}, false, false, false, true, date, {}},
        {{"-i", "/j", "--juliet"}, true, true, false, false, date, {}},
        {{"/UDF", "/x", "foo", "-", "/u"},
         false,
         false,
         true,
         false,
         date,
         {"box illegal option: /UDF", "box illegal option: /x", "box illegal option: foo",
          "box illegal option: -"}},
        // /t copies the label in force at that point.
        {{"/t", "/label", "later"}, false, false, false, false, "later", {"title " + date}},
        {{"--label=a=b /c", "--t"}, false, false, false, false, "a=b /c", {"title a=b /c"}},
        {{"--label", "-x", "--t"}, false, false, false, false, "-x", {"title -x"}},
        // The device number: blanks and a sign allowed, no digits give 0.
        {{"--device", " 2", "-d=-1", "/d", "abc"},
         false,
         false,
         false,
         false,
         date,
         {"select 2", "select -1", "select 0"}},
        // A later option of the same kind wins.
        {{"--label", "one", "--label", "two"}, false, false, false, false, "two", {}},
    };
    // Each row gets a fresh Apply, so no fields or calls carry over from the row before.
    for (const SCase& c : cases) {
        // Prints the row's arguments with any failure, because the rows have no names of their
        // own.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto applied = Apply(c.args);
        EXPECT_EQ(applied->fields.useIso, c.iso);
        EXPECT_EQ(applied->fields.useJoliet, c.joliet);
        EXPECT_EQ(applied->fields.useUdf, c.udf);
        EXPECT_EQ(applied->fields.askForAnotherCopy, c.ask);
        EXPECT_EQ(applied->fields.volumeLabel, c.label);
        EXPECT_EQ(applied->target.calls, c.calls);
    }
}

TEST(CommandLine, BatchWordsAreMatchedWholeAndAValueIsRequired)
{
    // The recorder value contains blanks and colons and is still taken as one token. "--udf" is
    // the only entry that becomes an option.
    SCommandLine line = ParseCommandLine({"--batch", "--recorder", "image:CD-R:/a b/c.iso",
                                          "--speed", "8X", "--no-verify", "--eject", "--udf"});
    // Words such as --batch, --recorder, --speed, --no-verify and --eject go into line.words and
    // never into line.options; that is why exactly one option is counted.
    EXPECT_TRUE(line.words.batch);
    EXPECT_EQ(line.words.recorder, "image:CD-R:/a b/c.iso");
    EXPECT_EQ(line.words.speed, "8X");
    EXPECT_TRUE(line.words.noVerify);
    EXPECT_TRUE(line.words.eject);
    ASSERT_EQ(line.options.size(), 1u);
    EXPECT_EQ(line.options[0].letter, 'u');
    EXPECT_TRUE(line.error.empty());

    // Each of these must give an error. A word needs its value, and "-l" needs one too. The
    // recovery percent must be given, be all digits and lie from 1 to 50: "0", "51", "+5" and "9x"
    // fail, while "50" below succeeds.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--recorder"},
                                                                  {"--speed"},
                                                                  {"--file"},
                                                                  {"--udf", "-l"},
                                                                  {"--recovery"},
                                                                  {"--recovery", "0"},
                                                                  {"--recovery", "51"},
                                                                  {"--recovery", "+5"},
                                                                  {"--recovery", "9x"}}) {
        SCOPED_TRACE(args.front());
        EXPECT_FALSE(ParseCommandLine(args).error.empty());
    }
    // rockRidge stays empty until a Rock Ridge word appears. A later word overrides an earlier
    // one, so "--no-rockridge ... --rockridge" ends true. "--juliet" between them is still counted
    // as an option.
    EXPECT_FALSE(line.words.rockRidge.has_value());
    EXPECT_EQ(ParseCommandLine({"--no-rockridge"}).words.rockRidge, false);
    line = ParseCommandLine({"--no-rockridge", "--juliet", "--rockridge"});
    EXPECT_EQ(line.words.rockRidge, true);
    EXPECT_EQ(line.options.size(), 1u);
    EXPECT_FALSE(line.words.recoveryPercent.has_value());
    EXPECT_EQ(ParseCommandLine({"--recovery", "50"}).words.recoveryPercent, 50);
    // "--no-recovery" after "--recovery 1" leaves 0 rather than empty, so the later word wins here
    // as well.
    EXPECT_EQ(ParseCommandLine({"--recovery", "1", "--no-recovery"}).words.recoveryPercent, 0);
    // "--batchx" is not a batch word but the option letter b, which is illegal.
    line = ParseCommandLine({"--batchx"});
    EXPECT_FALSE(line.words.batch);
    EXPECT_TRUE(line.options.at(0).illegal);
}

TEST(BurnListLoading, EveryLineBecomesAFileItem)
{
    CTempFolder dir;
    // Each case names what it shows, gives the file text and the calls the load should make,
    // including the closing capacity and burn button calls.
    const struct
    {
        const char* name;
        std::string text;
        std::vector<std::string> calls;
    } cases[] = {
        {"a line splits at its first >",
         "Photos/a.jpg>/data/Photos/a.jpg\na>b>c\n",
         {"item Photos/a.jpg|/data/Photos/a.jpg", "item a|b>c", "capacity", "burn button"}},
        {"no final line feed, CR LF and blanks kept",
         " x >/s 1\r\nlast>/s 2",
         {"item  x |/s 1", "item last|/s 2", "capacity", "burn button"}},
        {"lines without > are still used, after a message each",
         "no mark\n\nok>/s\n",
         {"box Malformed source list", "item |no mark", "box Malformed source list", "item |",
          "item ok|/s", "capacity", "burn button"}},
        {"an empty file gives no items", "", {"capacity", "burn button"}},
    };
    // The same list file is rewritten for each case, and each case gets a new target, so the calls
    // it records are its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "list.burn", c.text);
        CRecordingTarget target;
        // "a>b>c" splits at its first ">", giving disc "a" and source "b>c". In the CR LF case the
        // CR is dropped but the blanks around " x " are kept. A line without ">" gives a box
        // followed by an item with an empty disc path and the whole line as its source.
        LoadBurnList(dir / "list.burn", target);
        EXPECT_EQ(target.calls, c.calls);
    }
    CRecordingTarget target;
    // A file that cannot be opened gives only the box, which holds the path and the system's error
    // text; no items are added and there are no capacity or burn button calls.
    LoadBurnList(dir / "missing.burn", target);
    EXPECT_EQ(target.calls,
              std::vector<std::string>{"box Could not open file: " + (dir / "missing.burn") +
                                       ": No such file or directory"});
}

TEST(Capacity, AllowanceTextAndBar)
{
    CTempFolder dir;
    // Under the rule below, a one-byte file counts (1 / 2048 + 1) * 2048 = 2048 bytes, so the rest
    // of each expected figure is the allowance alone.
    WriteFile(dir / "f", std::string(1, 'x')); // 2048 + allowance
    const std::vector<std::shared_ptr<CBaseObject>> one = {
        std::make_shared<CFileObject>("f", dir / "f")};
    const struct
    {
        bool joliet, udf;
        uint64_t expectedUsed;
    } allowances[] = {{false, false, 2048 + 256},
                      {true, false, 2048 + 512},
                      {false, true, 2048 + 3256},
                      {true, true, 2048 + 3512}};
    for (const auto& a : allowances) {
        // A free space of 0 keeps these calls to the used figure. itemAllowanceBytes then holds
        // the allowance of the last call.
        EXPECT_EQ(UpdateCapacity(one, a.joliet, a.udf, 0).used, a.expectedUsed);
        EXPECT_EQ(itemAllowanceBytes.load(), a.expectedUsed - 2048);
    }

    // The figures for chosen totals: files of length L count (L / 2048 + 1) * 2048 + 256.
    auto totalOf = [&](uint64_t used) {
        // One file whose size comes to `used` exactly, when `used` - 256 is a whole block.
        const std::string path = dir / ("t" + std::to_string(used));
        // The file is created empty and then extended by truncate to used - 256 - 2048 bytes. For
        // 4352, that is 4352 - 2304 = 2048 bytes, which count (2048 / 2048 + 1) * 2048 + 256 =
        // 4352.
        WriteFile(path, "");
        // truncate leaves holes, so the sizes near 10^9 bytes take no disk space.
        EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(used - 256 - 2048)), 0); // sparse
        return std::vector<std::shared_ptr<CBaseObject>>{std::make_shared<CFileObject>(path)};
    };
    const struct
    {
        uint64_t used;
        uint64_t freeBytes;
        std::string text;
        bool showBar;
        int percent;
        bool overfull;
    } cases[] = {
        {4352, 0, "0.00MB used of 0.00MB", false, 0, false},
        {4352, 8704, "0.00MB used of 0.01MB", true, 50, false},
        {4352, 4352, "0.00MB used of 0.00MB", true, 100, false},
        // Percent is truncated, yet a single byte over the free space shows as too full.
        {4352, 4351, "0.00MB used of 0.00MB", true, 100, true},
        {4352, 4300, "0.00MB used of 0.00MB", true, 100, true},
        // The threshold is 10^9 bytes, the units powers of two.
        {999999744, 4700000000, "953.67MB used of 4482.27MB", true, 21, false},
        {1000001792, 4700000000, "0.93GB used, of 4.38GB", true, 21, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.used);
        // ISO alone is used, so each total carries only the 256-byte allowance that totalOf
        // expects.
        const SCapacity capacity = UpdateCapacity(totalOf(c.used), false, false, c.freeBytes);
        EXPECT_EQ(capacity.used, c.used);
        EXPECT_EQ(capacity.text, c.text);
        EXPECT_EQ(capacity.showBar, c.showBar);
        EXPECT_EQ(capacity.percent, c.percent);
        EXPECT_EQ(capacity.overfull, c.overfull);
    }
    // An empty list with free space still shows the bar, at 0%.
    const SCapacity empty = UpdateCapacity({}, false, false, 1000);
    EXPECT_EQ(empty.percent, 0);
    EXPECT_TRUE(empty.showBar);
}

} // namespace

// Only a "--" word that no letter of the options reads is a mistyped word; "-x" and "/x" keep
// the illegal-option box, and "--udfs" is still the option u.
TEST(CommandLine, UnknownWordsHelpAndVersion)
{
    // "--verbose" and "--v" become unknownWords, while "-x", "/v" and "word" only become illegal
    // options. "-h" and "--version" set the help and version words.
    const SCommandLine line = ParseCommandLine(
        {"--udfs", "--verbose", "-x", "/v", "word", "--v", "-h", "--version", "--media"});
    EXPECT_EQ(line.unknownWords, (std::vector<std::string>{"--verbose", "--v"}));
    EXPECT_TRUE(line.words.help);
    EXPECT_TRUE(line.words.version);
    std::string letters;
    // Builds one character for each recorded option, putting '!' in place of the letter of an
    // illegal one.
    for (const SCommandOption& option : line.options) {
        letters += option.illegal ? '!' : option.letter;
    }
    EXPECT_EQ(letters, "u!!!!!m");
}
