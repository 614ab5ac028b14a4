#include "platform/common/CProcess.h"
#include "spanner/mastering/BackEnds.h"
#include "spanner/mastering/SourceCheck.h"
#include "spanner/output/HandToBurner.h"
#include "spanner/output/WriteIsoImage.h"

#include "OutputTestSupport.h"

#include <sys/statvfs.h>

namespace {

TEST(GraftList, EscapesEqualsAndBackslashOnBothSides)
{
    size_t longest = 0;
    DiskEntry folder{"/data/holder", "holder"};
    folder.folder = true;
    // '=' and '\' each get a backslash in both the disc path and the source path, since '='
    // separates the two halves of a line.
    const std::string list = FormatGraftList({{"/data/Docs/a=b.txt", "Docs/a=b.txt"},
                                              {"/data/back\\slash", "back\\slash"},
                                              folder,
                                              {"/tmp/out/Disk_00.txt", "Disk_00.txt"}},
                                             "/tmp/out/.work/empty", longest);
    // A folder is grafted from an empty one: its source's contents never reach the disc.
    EXPECT_EQ(list, "Docs/a\\=b.txt=/data/Docs/a\\=b.txt\n"
                    "back\\\\slash=/data/back\\\\slash\n"
                    "holder=/tmp/out/.work/empty\n"
                    "Disk_00.txt=/tmp/out/Disk_00.txt\n");
    EXPECT_EQ(longest, 13u); // "Docs/a\=b.txt": an escaped character counts twice
}

class CIsoImage : public COutputTest
{
protected:
    CIsoImage()
    {
        // Unlike the project fixture, this one installs no data, so neither script exists until
        // FakeWriters runs. The missing-script test relies on this.
        host.choices = OutputChoices{false, false, true, false, true, false, false};
        imageFile = out.path + "/Disk_00.iso";
    }

    // Stand-ins for both writeiso scripts: they record their arguments and list, and end as told.
    void FakeWriters(const std::string& ending = "exit 0")
    {
        for (const char* name : {kJolietScript, kIso1999Script}) {
            WriteScript(data.path + "/" + name, "printf '%s\\n' \"$(basename \"$0\")\" \"$@\" > '" +
                                                    record + "/args'\ncp \"$1\" '" + record +
                                                    "/list'\necho made > \"$2\"\n" + ending + "\n");
        }
    }

    DiskLayout Disk(const std::string& discPath = "a.txt")
    {
        DiskLayout layout;
        // Five bytes, so the changed-source cases start from a known length.
        layout.entries.push_back({src.File("a.txt", 5), discPath});
        return layout;
    }

    std::string imageFile;
};

TEST_F(CIsoImage, RunsTheJolietScriptOnTheListAndKeepsNoList)
{
    FakeWriters();
    EXPECT_TRUE(WriteIsoImage(host, host.GetSettings(), tools, Disk(), imageFile));
    // The script writes into a hidden work folder under the image's own name (its label).
    // The list is in that folder too: a second run never shares it.
    const std::string args = ReadFile(record + "/args");
    // Only this prefix is fixed, because the work folder's name ends in a part that varies per
    // run. That folder is cut out of the list argument and reused to build the exact expected
    // arguments.
    const std::string head = std::string(kJolietScript) + "\n" + out.path + "/.Disk_00.iso.work-";
    EXPECT_EQ(args.substr(0, head.size()), head) << args;
    const size_t lineEnd = args.find('\n');
    const std::string listArg =
        args.substr(lineEnd + 1, args.find('\n', lineEnd + 1) - lineEnd - 1);
    const std::string work = listArg.substr(0, listArg.rfind('/'));
    EXPECT_EQ(args, std::string(kJolietScript) + "\n" + work + "/MKISOFSfileList.txt\n" + work +
                        "/Disk_00.iso\n");
    // "made" at the final path shows the image was moved out of the work folder. The single name
    // left in the output folder shows the work folder and list were removed.
    EXPECT_EQ(ReadFile(imageFile), "made\n");
    EXPECT_EQ(out.Names(), (std::vector<std::string>{"Disk_00.iso"}));
    // The list holds one graft line: the disc path, then the source.
    EXPECT_EQ(ReadFile(record + "/list"), "a.txt=" + src.path + "/a.txt\n");
    EXPECT_FALSE(Exists(out.path + "/MKISOFSfileList.txt"));
    EXPECT_EQ(host.status, "Writing " + imageFile + " to disk");
    EXPECT_TRUE(host.messages.empty());
}

struct ScriptCase
{
    const char* name;
    bool joliet;
    bool iso1999;
    // The length of the disc path after escaping.
    size_t length;
    const char* script;
    bool warned;
};

class CIsoImageScript : public CIsoImage, public ::testing::WithParamInterface<ScriptCase>
{
};

TEST_P(CIsoImageScript, ChoosesTheScriptAndWarnsOfLongNamesForJolietOnly)
{
    FakeWriters();
    host.choices.useJoliet = GetParam().joliet;
    host.choices.useIso1999 = GetParam().iso1999;
    // The escaped '=' counts two characters.
    const std::string discPath = "d/=" + std::string(GetParam().length - 4, 'x');
    EXPECT_TRUE(WriteIsoImage(host, host.GetSettings(), tools, Disk(discPath), imageFile));
    EXPECT_EQ(ReadFile(record + "/args").substr(0, std::string(GetParam().script).size()),
              GetParam().script);
    EXPECT_EQ(host.messages, GetParam().warned ? std::vector<std::string>{kLongNameWarning}
                                               : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Choices, CIsoImageScript,
    ::testing::Values(ScriptCase{"Joliet255", true, false, 255, kJolietScript, false},
                      ScriptCase{"Joliet256", true, false, 256, kJolietScript, true},
                      ScriptCase{"Iso1999", false, true, 400, kIso1999Script, false},
                      ScriptCase{"NoneSet", false, false, 400, kIso1999Script, false}),
    [](const auto& testParam) { return std::string(testParam.param.name); });

TEST_F(CIsoImage, UdfIsRefused)
{
    FakeWriters();
    host.choices.useUdf = true;
    host.choices.useJoliet = false;
    // UDF is refused before any script runs, so no args record appears.
    EXPECT_FALSE(WriteIsoImage(host, host.GetSettings(), tools, Disk(), imageFile));
    EXPECT_EQ(host.messages,
              std::vector<std::string>{"ISO output does not support UDF format (yet)."});
    EXPECT_FALSE(Exists(record + "/args"));
}

// A script that fails runs once; its output is shown, and no partial image is left behind.
TEST_F(CIsoImage, FailingScriptShowsItsOutputOnce)
{
    // One ending exits 1 after writing to stderr, and the other kills its own shell, so both an
    // error status and a signal are covered.
    for (const char* ending : {"echo 'tool: cannot read source' >&2; exit 1", "kill -9 $$"}) {
        // Each run appends a line to record/runs, so exactly one line shows the script was not run
        // again.
        FakeWriters(std::string("echo ran >> '") + record + "/runs'\n" + ending);
        host.messages.clear();
        host.messageDetails.clear();
        std::filesystem::remove(record + "/runs");
        EXPECT_FALSE(WriteIsoImage(host, host.GetSettings(), tools, Disk(), imageFile)) << ending;
        EXPECT_EQ(host.messages, std::vector<std::string>{"Error! read window output for details"});
        ASSERT_EQ(host.messageDetails.size(), 1u);
        EXPECT_NE(host.messageDetails[0].find(kJolietScript), std::string::npos);
        EXPECT_EQ(ReadFile(record + "/runs"), "ran\n");
        EXPECT_EQ(out.Names(), std::vector<std::string>{}); // no image, list or work folder
    }
    // After the loop, the details come from the kill case, which must name signal 9.
    EXPECT_NE(host.messageDetails[0].find("signal 9"), std::string::npos);
}

// A source that is not what the scan saw, before or while the tool reads it, fails the disk by
// name; so does an image that outgrows the disk. No image keeps its name.
TEST_F(CIsoImage, ChangedSourcesAndOversizedImagesFailTheDisk)
{
    struct SCase
    {
        const char* what;
        std::string scriptEnding; // after the script made its image
        int64_t scanLength;       // as the scan saw a.txt (it holds 5 bytes now)
        const char* diskSize;
        const char* named;
    };
    const std::string source = src.path + "/a.txt";
    const std::vector<SCase> cases{
        {"truncated while mastered", ": > '" + source + "'", -1, "4481", "a.txt (shrank)"},
        {"grew while mastered", "echo more >> '" + source + "'", -1, "4481", "a.txt (grew)"},
        {"touched while mastered", "touch '" + source + "'", -1, "4481", "a.txt (was changed)"},
        {"grew since the scan", "", 3, "4481", "a.txt (grew)"},
        {"image larger than the disk", "head -c 1048577 /dev/zero > \"$2\"", -1, "1",
         "its image is 1048577 bytes, larger than the Disk Size of 1048576 bytes"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The pause puts a touch after the change time recorded when the layout is built.
        FakeWriters("sleep 0.01\n" + c.scriptEnding + "\nexit 0");
        host.messages.clear();
        host.diskSize = c.diskSize;
        DiskLayout layout = Disk();
        // Only the scanLength of 3 differs from the file's five bytes. The other cases fail
        // through what their script ending does to the source.
        layout.entries[0].scanLength = c.scanLength;
        layout.entries[0].scanChangeTime = StateOf(source).changeTime;
        EXPECT_FALSE(WriteIsoImage(host, host.GetSettings(), tools, layout, imageFile));
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_NE(host.messages[0].find(c.named), std::string::npos) << host.messages[0];
        EXPECT_EQ(out.Names(), std::vector<std::string>{});
    }
    // A folder only has to stay a folder: it goes on the disc empty.
    FakeWriters();
    host.messages.clear();
    host.diskSize = "4481";
    DiskLayout layout = Disk();
    // A folder whose contents grow after the scan still passes.
    layout.entries.push_back(
        EntryOf(FileRecord{src.Folder("empty"), kFileAllowanceBytes, 0, 0, true}, "empty"));
    src.File("empty/added later.txt", 10);
    EXPECT_TRUE(WriteIsoImage(host, host.GetSettings(), tools, layout, imageFile));
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(CIsoImage, MissingScriptOrListFolderIsReported)
{
    // FakeWriters was not called, so the Joliet script is missing and its full path appears in the
    // details.
    EXPECT_FALSE(WriteIsoImage(host, host.GetSettings(), tools, Disk(), imageFile));
    EXPECT_EQ(host.messages, std::vector<std::string>{"Error! read window output for details"});
    EXPECT_NE(host.messageDetails.at(0).find(data.path + "/" + kJolietScript), std::string::npos);

    host.messages.clear();
    // The image's folder does not exist, so no work folder can be made beside it.
    EXPECT_FALSE(
        WriteIsoImage(host, host.GetSettings(), tools, Disk(), out.path + "/missing/x.iso"));
    EXPECT_EQ(host.messages,
              std::vector<std::string>{"Error creating a work folder beside\n" + out.path +
                                       "/missing/x.iso\nMake sure you have permission to "
                                       "write to that directory!"});
}

TEST_F(CIsoImage, LineBreakInANameRefusesTheDisk)
{
    FakeWriters();
    DiskLayout layout = Disk();
    // A line break would split the graft line, so the disk is refused. The name is shown with
    // backslash n in place of the break, and no script runs.
    layout.entries.push_back({src.File("two\nlines", 1), "two\nlines"});
    EXPECT_FALSE(WriteIsoImage(host, host.GetSettings(), tools, layout, imageFile));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find("two\\nlines"), std::string::npos);
    EXPECT_FALSE(Exists(record + "/args"));
}

// The real scripts and mastering tool; the image is read back with independent readers.
class CIsoImageReal : public CIsoImage
{
protected:
    CIsoImageReal() { InstallData(); }

    // Extracts the image's Rock Ridge tree and compares it with the disk's files.
    void ExpectImageHolds(const DiskLayout& layout)
    {
        // xorriso's -osirrox on lets -extract copy the image's tree out to disk for comparison.
        const std::string tree = data.Folder("extracted");
        std::string output;
        std::string error;
        ASSERT_TRUE(RunProgram(
            "xorriso", {"xorriso", "-osirrox", "on", "-indev", imageFile, "-extract", "/", tree},
            output, error))
            << error << output;
        for (const DiskEntry& entry : layout.entries) {
            const std::string copy = tree + "/" + entry.discPath;
            // A folder must come back empty whatever its source holds, and a file must match byte
            // for byte.
            if (std::filesystem::is_directory(entry.sourcePath)) {
                EXPECT_TRUE(std::filesystem::is_directory(copy)) << entry.discPath;
                EXPECT_TRUE(std::filesystem::is_empty(copy)) << entry.discPath;
            } else {
                EXPECT_EQ(ReadFile(copy), ReadFile(entry.sourcePath)) << entry.discPath;
            }
        }
    }
};

TEST_F(CIsoImageReal, EveryNameComesBackWithItsBytes)
{
    // The names cover quotes, '=' and '\', a leading dash, shell substitution, UTF-8, a
    // 200-character name and ten levels of folders.
    const std::vector<std::string> names{
        "with blanks and 'quotes\".txt",
        "a=b\\c.txt",
        "-leading dash",
        "$(touch pwned)",
        "\"; rm -rf x; \"",
        "Gr\xc3\xbc\xc3\x9f\x65 \xe6\x97\xa5\xe6\x9c\xac.txt",
        std::string(200, 'L'),
        "1/2/3/4/5/6/7/8/9/10/deep.txt",
    };
    for (const bool joliet : {true, false}) {
        SCOPED_TRACE(joliet ? "joliet" : "iso 1999");
        host.choices.useJoliet = joliet;
        host.choices.useIso1999 = !joliet;
        DiskLayout layout;
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string path = src.File("Top/" + names[i], 0);
            // Each file's contents differ and grow by 1000 bytes per name, so swapped or cut files
            // would not match.
            WriteFile(path, "contents of " + names[i] + std::string(i * 1000, 'z'));
            layout.entries.push_back({path, "Top/" + names[i]});
        }
        layout.entries.push_back({src.Folder("Top/empty"), "Top/empty"});
        ASSERT_TRUE(WriteIsoImage(host, host.GetSettings(), tools, layout, imageFile))
            << (host.messageDetails.empty() ? "" : host.messageDetails[0]);
        EXPECT_TRUE(host.messages.empty());
        ExpectImageHolds(layout);
        // No pwned file in the working or output folder shows that no name was run by a shell.
        EXPECT_FALSE(Exists("pwned"));
        EXPECT_FALSE(Exists(out.path + "/pwned"));

        // Independent readers see the same names.
        std::string listing;
        std::string error;
        ASSERT_TRUE(RunProgram("7z", {"7z", "l", imageFile}, listing, error)) << error;
        EXPECT_NE(listing.find("deep.txt"), std::string::npos);
        // Only the Joliet image is listed with isoinfo's -J reader. It must keep the leading dash
        // and the $( characters in names.
        if (joliet) {
            ASSERT_TRUE(
                RunProgram("isoinfo", {"isoinfo", "-J", "-f", "-i", imageFile}, listing, error))
                << error;
            EXPECT_NE(listing.find("/Top/-leading dash"), std::string::npos) << listing;
            EXPECT_NE(listing.find("/Top/$(touch pwned)"), std::string::npos) << listing;
        }
        // The extracted folder is removed so the next round extracts into a fresh one.
        std::filesystem::remove_all(data.path + "/extracted");
    }
}

// The image already there is kept until its replacement is whole: a failing write loses
// nothing, and a write that succeeds replaces it.
TEST_F(CIsoImageReal, AnImageThereStaysUntilItsReplacementIsWhole)
{
    DiskLayout layout = Disk();
    // gone.txt does not exist, so the write fails with "(is gone)" and the earlier image stays.
    layout.entries.push_back({src.path + "/gone.txt", "gone.txt"});
    WriteFile(imageFile, "an image from an earlier run");
    EXPECT_FALSE(WriteIsoImage(host, host.GetSettings(), tools, layout, imageFile));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find(src.path + "/gone.txt (is gone)"), std::string::npos);
    EXPECT_EQ(out.Names(), std::vector<std::string>{"Disk_00.iso"});
    EXPECT_EQ(ReadFile(imageFile), "an image from an earlier run");

    // A layout without the missing file succeeds and replaces the old contents.
    EXPECT_TRUE(WriteIsoImage(host, host.GetSettings(), tools, Disk(), imageFile));
    EXPECT_NE(ReadFile(imageFile), "an image from an earlier run");
    EXPECT_EQ(out.Names(), std::vector<std::string>{"Disk_00.iso"});
}

TEST_F(CIsoImageReal, FileOfFiveGibibytesComesBackWhole)
{
    // 5 << 30 is 5368709120 bytes.
    constexpr int64_t kLength = 5LL << 30;
    struct statvfs space
    {
    };
    ASSERT_EQ(statvfs(out.path.c_str(), &space), 0);
    const int64_t freeBytes = static_cast<int64_t>(space.f_bavail) * space.f_frsize;
    // The check needs room for the image plus 1 GiB, and the skip message reports free space in
    // MiB.
    if (freeBytes < kLength + (1LL << 30)) {
        GTEST_SKIP() << "needs 6 GiB free in " << out.path << " for the image; "
                     << freeBytes / (1 << 20) << " MiB free";
    }
    const std::string big = src.File("big.bin", kLength);
    {
        // A mark at the very end: a size wrapped at 4 GiB would lose it.
        std::fstream file(big, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(kLength - 4);
        file << "END!";
    }
    DiskLayout layout;
    layout.entries.push_back({big, "big.bin"});
    // 8150 MiB is 8545894400 bytes, room enough for the 5 GiB file.
    host.diskSize = "8150";
    ASSERT_TRUE(WriteIsoImage(host, host.GetSettings(), tools, layout, imageFile));
    const std::string tail = data.Folder("tail");
    std::string output;
    std::string error;
    // -extract_cut copies only the 4 bytes at offset kLength - 4 of big.bin out of the image.
    ASSERT_TRUE(RunProgram("xorriso",
                           {"xorriso", "-osirrox", "on", "-indev", imageFile, "-extract_cut",
                            "/big.bin", std::to_string(kLength - 4), "4", tail + "/end"},
                           output, error))
        << error << output;
    EXPECT_EQ(ReadFile(tail + "/end"), "END!");
    // The image must be at least as long as the file it holds.
    EXPECT_GE(std::filesystem::file_size(imageFile), static_cast<uintmax_t>(kLength));
}

} // namespace

namespace {

TEST(GraftList, ProgressIsTheToolsLastPercentage)
{
    // The last "N% done" in the text counts, divided by 100, so 51.5 gives 0.515 rather than the
    // earlier 4.85.
    EXPECT_EQ(LastPercentDone("xorriso : UPDATE :  4.85% done\nxorriso : UPDATE :  51.5% done, "
                              "estimate finish Tue"),
              0.515);
    EXPECT_EQ(LastPercentDone("xorriso : UPDATE :  100.00% done"), 1.0);
    EXPECT_EQ(LastPercentDone("Writing to 'stdio:out.iso' completed successfully."), std::nullopt);
    // "% done" with no number before it gives no value, just as text without any percentage does.
    EXPECT_EQ(LastPercentDone("% done"), std::nullopt);
}

} // namespace
