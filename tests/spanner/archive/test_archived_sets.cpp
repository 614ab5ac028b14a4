// Leaving out of a new set the files earlier sets already hold.
#include "spanner/archive/ArchivedSets.h"

#include <gtest/gtest.h>

namespace {

const std::string kHeader = "Set-Id: 0123456789abcdef0123456789abcdef\n\n";

FileRecord File(const std::string& path, int64_t length, int64_t modifyTime)
{
    return FileRecord{path, length + kFileAllowanceBytes, 0, modifyTime, false};
}

std::vector<std::string> Paths(const std::vector<SourceItem>& sources)
{
    std::vector<std::string> paths;
    for (const SourceItem& item : sources) {
        for (const FileRecord& record : item.files) {
            paths.push_back(record.path.Str());
        }
    }
    return paths;
}

// Only a file with the same path under its dropped item, length and modification time is left
// out; a name the disc held otherwise matches by its planned name, a split file by its own.
TEST(ArchivedSets, LeavesOutOnlyUnchangedFilesByTheirPlannedPath)
{
    CArchivedSets sets;
    std::string error;
    ASSERT_TRUE(sets.AddIndexText("Mavrel set index 2\n" + kHeader +
                                      "00\t5\t10.000000001\tpics/same\n"
                                      "00\t5\t10.000000001\tpics/touched\n"
                                      "00\t5\t10.000000001\tpics/grown\n"
                                      "01\t5\t10.000000001\tpics/held_name\n"
                                      "R\tpics/held:name\n"
                                      "S\t9\t10.000000001\t" +
                                      std::string(64, 'c') +
                                      "\tpics/big\n"
                                      "P\t01\t0\t9\tpics/big.part1-of-1\n",
                                  "first", error))
        << error;
    SourceItem pics{"/home/u/", "/home/u/pics", {}, 0};
    for (const FileRecord& record :
         {File("/home/u/pics/same", 5, 10000000001), File("/home/u/pics/touched", 5, 10000000002),
          File("/home/u/pics/grown", 6, 10000000001),
          File("/home/u/pics/held:name", 5, 10000000001),
          File("/home/u/pics/held_name", 5, 10000000001), File("/home/u/pics/big", 9, 10000000001),
          File("/home/u/pics/new", 5, 10000000001),
          FileRecord{"/home/u/pics/empty", kFileAllowanceBytes, 0, 0, true}}) {
        pics.files.push_back(record);
        pics.totalSize += record.size;
    }
    // Dropped from another root, the same names are other paths.
    SourceItem elsewhere{"/home/u/pics/",
                         "/home/u/pics/same",
                         {File("/home/u/pics/same", 5, 10000000001)},
                         5 + kFileAllowanceBytes};
    std::vector<SourceItem> sources{pics, elsewhere};
    const SLeftOutArchived leftOut = LeaveOutArchived(sources, sets);
    EXPECT_EQ(leftOut.files, 3u);
    EXPECT_EQ(leftOut.bytes, 5 + 5 + 9);
    EXPECT_EQ(Paths(sources),
              (std::vector<std::string>{"/home/u/pics/touched", "/home/u/pics/grown",
                                        "/home/u/pics/held_name", "/home/u/pics/new",
                                        "/home/u/pics/empty", "/home/u/pics/same"}));
    EXPECT_EQ(sources[0].totalSize, 4 * (5 + kFileAllowanceBytes) + 1 + kFileAllowanceBytes);
    EXPECT_EQ(sets.SetIds(), (std::vector<std::string>{"0123456789abcdef0123456789abcdef"}));
}

// An item whose files all lie on earlier sets goes whole, its empty folders with it.
TEST(ArchivedSets, AnItemWithNothingNewGoes)
{
    CArchivedSets sets;
    std::string error;
    ASSERT_TRUE(sets.AddIndexText("Mavrel set index 2\n" + kHeader + "00\t5\t1.000000000\td/a\n",
                                  "first", error));
    SourceItem item{"/s/", "/s/d", {File("/s/d/a", 5, 1000000000)}, 0};
    item.files.push_back(FileRecord{"/s/d/e", kFileAllowanceBytes, 0, 0, true});
    std::vector<SourceItem> sources{item};
    EXPECT_EQ(LeaveOutArchived(sources, sets).files, 1u);
    EXPECT_TRUE(sources.empty());
}

// Without modification times nothing can be shown unchanged: a version 1 index leaves out
// nothing and says so; the set still counts as a parent.
TEST(ArchivedSets, AVersion1IndexMatchesNothingAndSaysSo)
{
    CArchivedSets sets;
    std::string error;
    ASSERT_TRUE(
        sets.AddIndexText("Mavrel set index 1\n" + kHeader + "0\t5\td/a\n", "old.txt", error));
    ASSERT_EQ(sets.Notices().size(), 1u);
    EXPECT_NE(sets.Notices()[0].find("old.txt has no modification times"), std::string::npos);
    std::vector<SourceItem> sources{SourceItem{"/s/", "/s/d", {File("/s/d/a", 5, 0)}, 0}};
    EXPECT_EQ(LeaveOutArchived(sources, sets).files, 0u);
    EXPECT_EQ(sets.SetIds().size(), 1u);
    EXPECT_FALSE(sets.AddIndexText("not an index\n\n", "x", error));
    EXPECT_FALSE(sets.AddIndexText("Mavrel set index 2\n\n", "no id", error));
}

TEST(ArchivedSets, StatusCountsWithGroupsAndGB)
{
    EXPECT_EQ(DescribeLeftOutArchived({12408, int64_t{103188659814}}),
              "12,408 files (96.10GB) already on earlier sets were left out");
    EXPECT_EQ(DescribeLeftOutArchived({1, 0}),
              "1 file (0.00GB) already on earlier sets was left out");
}

} // namespace
