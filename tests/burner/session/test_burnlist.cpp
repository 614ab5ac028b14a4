/*
 * Checks the burn list reader. ParseBurnList splits each line at its first ">" into a disc path
 * and a source path, and flags lines that are malformed or name an empty folder. ReadBurnList
 * reads a list file and returns false, with an error naming the file, when the file is missing, is
 * not a regular file, holds a NUL byte or is over the size limit. Refused files leave the output
 * lines empty.
 */
#include "burner/session/BurnList.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

struct SBurnListCase
{
    const char* name;
    std::string text;
    // The aggregates below list fields as discPath, sourcePath, malformed and emptyFolder, with
    // emptyFolder left false when omitted.
    std::vector<SBurnListLine> expected;
};

TEST(BurnList, LinesSplitAtTheirFirstMark)
{
    const SBurnListCase cases[] = {
        {"split at the first >", "a>b>c\n", {{"a", "b>c", false}}},
        {"last line without a line feed",
         "x>/s/x\ny>/s/y",
         {{"x", "/s/x", false}, {"y", "/s/y", false}}},
        {"carriage return dropped", "x>/s/x\r\n", {{"x", "/s/x", false}}},
        {"blanks belong to the names", " a b >/s/ c \n", {{" a b ", "/s/ c ", false}}},
        {"empty line is malformed",
         "x>/s/x\n\ny>/s/y\n",
         {{"x", "/s/x", false}, {"", "", true}, {"y", "/s/y", false}}},
        {"line without a mark", "just/a/path\n", {{"", "just/a/path", true}}},
        {"bytes pass unchanged",
         "Fotos/gr\xfc\xdf"
         "e>/d/\xc3\xa9\n",
         {{"Fotos/gr\xfc\xdf"
           "e",
           "/d/\xc3\xa9", false}}},
        {"empty file", "", {}},
        {"a disc path ending in / without a source is an empty folder",
         "Photos/empty//>\nDisk_00.sha256>\n/>\n",
         {{"Photos/empty", "", false, true}, {"Disk_00.sha256", "", false}, {"", "", true}}},
    };
    for (const SBurnListCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SBurnListLine> lines = ParseBurnList(c.text);
        ASSERT_EQ(lines.size(), c.expected.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].discPath, c.expected[i].discPath);
            EXPECT_EQ(lines[i].sourcePath, c.expected[i].sourcePath);
            EXPECT_EQ(lines[i].malformed, c.expected[i].malformed);
            EXPECT_EQ(lines[i].emptyFolder, c.expected[i].emptyFolder);
            // Only the line whose disc path is "Disk_00.sha256" counts as the checksum list, even
            // with an empty source.
            EXPECT_EQ(IsChecksumListLine(lines[i]), c.expected[i].discPath == "Disk_00.sha256");
        }
    }
}

TEST(BurnList, MissingFileIsReported)
{
    CTempFolder temp;
    std::vector<SBurnListLine> lines;
    std::string error;
    // A missing file fails with an error containing its name. The same vector then takes the one
    // line of a good list.
    EXPECT_FALSE(ReadBurnList(temp / "none.burn", &lines, &error));
    EXPECT_NE(error.find("none.burn"), std::string::npos);
    WriteFile(temp / "ok.burn", "a>b\n");
    EXPECT_TRUE(ReadBurnList(temp / "ok.burn", &lines, &error));
    EXPECT_EQ(lines.size(), 1u);
}

// A device, a pipe without a writer or a NUL in a path is refused at once, never read forever,
// waited on, or cut short into another file's name.
TEST(BurnList, RefusesWhatIsNoSaneList)
{
    CTempFolder temp;
    ASSERT_EQ(mkfifo((temp / "pipe.burn").c_str(), 0600), 0);
    // The explicit length of 33 keeps the NUL and the ".txt" after it inside the string, which
    // would otherwise end at the NUL. The NUL sits on the list's second line.
    WriteFile(temp / "nul.burn", std::string("a>/etc/passwd\nb>/etc/shadow\0.txt\n", 33));
    WriteFile(temp / "huge.burn", "");
    // truncate makes a sparse file one byte past kBurnListLimit without writing its content, so
    // the size check must refuse it before any read.
    ASSERT_EQ(truncate((temp / "huge.burn").c_str(), kBurnListLimit + 1), 0);
    const struct
    {
        std::string path;
        const char* why;
    } cases[] = {
        {"/dev/zero", "/dev/zero: not a regular file"},
        {temp / "pipe.burn", "pipe.burn: not a regular file"},
        {temp / "nul.burn", "nul.burn: line 2 holds a NUL byte"},
        {temp / "huge.burn", "huge.burn: larger than 1024 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<SBurnListLine> lines;
        std::string error;
        EXPECT_FALSE(ReadBurnList(c.path, &lines, &error));
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        // A refused list yields no lines at all, not the lines read before the fault.
        EXPECT_TRUE(lines.empty());
    }
}
