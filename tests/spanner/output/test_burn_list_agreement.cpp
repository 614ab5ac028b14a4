// The writer here and korvex's reader must agree on every line Mavrel writes.
#include "burner/session/BurnList.h"
#include "spanner/output/BurnList.h"

#include <gtest/gtest.h>

namespace {

TEST(BurnListAgreement, ReaderGetsBackWhatTheWriterWrote)
{
    const std::vector<DiskEntry> entries{
        {"/data/Photos/2019/a b.jpg", "Photos/2019/a b.jpg"},
        {"/data/x>y/c.txt", "c.txt"}, // a '>' in the source: the line splits at its first '>'
        {"/data/ leading and trailing ", " leading and trailing "},
        {"/data/caf\xc3\xa9 \xe6\x97\xa5", "caf\xc3\xa9 \xe6\x97\xa5"},
        {"/data/not utf8 \xff\xfe", "not utf8 \xff\xfe"},
        {"/data/a=b\\c", "a=b\\c"},
        {"/data/empty folder", "empty folder"},
        {"/tmp/out/Disk_00.txt", "Disk_00.txt"},
    };
    const std::vector<SBurnListLine> lines = ParseBurnList(FormatBurnList(entries));
    ASSERT_EQ(lines.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(lines[i].discPath, entries[i].discPath);
        EXPECT_EQ(lines[i].sourcePath, entries[i].sourcePath);
        EXPECT_FALSE(lines[i].malformed);
    }
}

// A planned folder comes back as an empty folder, never as a source to read.
TEST(BurnListAgreement, FoldersComeBackEmpty)
{
    const std::vector<DiskEntry> entries{{"/data/empty", "Photos/empty", 0, 0, true},
                                         {"/tmp", "tmp"}};
    const std::vector<SBurnListLine> lines = ParseBurnList(FormatBurnList(entries));
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].emptyFolder);
        EXPECT_EQ(lines[i].discPath, entries[i].discPath);
        EXPECT_EQ(lines[i].sourcePath, "");
        EXPECT_FALSE(IsChecksumListLine(lines[i]));
    }
}

} // namespace
