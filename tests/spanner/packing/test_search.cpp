/*
 * Tests the search that reorders pack units before they are packed onto disks, and the C runtime
 * style random source that drives it. Each fixture wires one recording host into a CDiskPacker and
 * a CReorderSearch that uses both, fixes the seed, and picks the project back end. A test builds
 * units, sets host.diskSize as text in megabytes, runs ReorderSearch, ReorderKeepFolders or
 * ReorderFlat, and then checks the host's messages, status and progress along with packer.Plan().
 */
#include "platform/common/CRuntimeRandom.h"
#include "spanner/catalogue/CSourceCatalogue.h"
#include "spanner/packing/CDiskPacker.h"
#include "spanner/packing/CReorderSearch.h"
#include "tests/spanner/support/CRecordingHost.h"

#include <algorithm>
#include <deque>
#include <gtest/gtest.h>

namespace {

// One mebibyte; host.diskSize counts in these units, so "1000" means 1000 * kMB bytes.
constexpr int64_t kMB = 1048576;

// Units built straight from records: the search only sees sizes and paths.
struct Units
{
    // These are deques because push_back on a deque keeps references to earlier elements valid, so
    // each unit's span into records and each record's name stay good as more are added; a vector
    // could reallocate under them.
    std::deque<FileRecord> records;
    std::deque<std::string> names;
    std::vector<PackUnit> units;

    void Add(const std::string& name, int64_t size)
    {
        names.push_back("/src/" + name);
        records.push_back(FileRecord{names.back(), size});
        // Each unit covers exactly one record, rooted at "/src/", and its size is that record's
        // size.
        units.push_back(PackUnit{names.back(), "/src/", std::span(&records.back(), 1), size});
    }
};

// Members are built in declaration order: the packer takes the host and the search takes both, so
// host must come before packer and packer before search.
struct SearchFixture : ::testing::Test
{
    CRecordingHost host;
    CDiskPacker packer{host};
    CReorderSearch search{host, packer};

    // The project back end: the allowance alone, 7,168 bytes a file, is all a project is bound by.
    SearchFixture()
    {
        // A fixed seed makes every run try the same orders, which the repeat run in
        // PairsSixtyWithFortyAndStopsThere relies on.
        search.SetSeed(12345);
        host.choices.useInternal = false;
        host.choices.useIrp = true;
    }
};

} // namespace

TEST(RuntimeRandom, GivesTheClassicSequenceAndRange)
{
    // Seed 1 must give this fixed opening run of ten values; a second seed then checks that
    // 100,000 draws stay within 0 to 32767.
    CRuntimeRandom random(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (const int value : expected) {
        EXPECT_EQ(random.Rand(), value);
    }
    random.Seed(0xdeadbeef);
    for (int i = 0; i < 100000; ++i) {
        const int value = random.Rand();
        ASSERT_TRUE(value >= 0 && value <= 32767);
    }
}

TEST(ReorderSearchTries, FollowTheModifierKeys)
{
    // Each key multiplies the base of 30,000 tries: the second flag alone by 10, the first alone
    // by 100, and both together by 1,000.
    EXPECT_EQ(CReorderSearch::TriesForKeys({false, false}), 30000u);
    EXPECT_EQ(CReorderSearch::TriesForKeys({false, true}), 300000u);
    EXPECT_EQ(CReorderSearch::TriesForKeys({true, false}), 3000000u);
    EXPECT_EQ(CReorderSearch::TriesForKeys({true, true}), 30000000u);
}

TEST_F(SearchFixture, ASingleFittingUnitStopsOnTheFirstTry)
{
    Units u;
    u.Add("one", 100 * kMB);
    // A single unit has only one order, so the first try already meets the lower bound and the
    // message counts 0 tries.
    EXPECT_TRUE(search.ReorderSearch(u.units));
    EXPECT_EQ(host.messages, std::vector<std::string>{"Best result possible after 0 tries"});
    EXPECT_EQ(packer.Plan().size(), 1u);
    // The modifier keys are read only once, to choose the number of tries.
    EXPECT_EQ(host.modifierReads, 1);
    EXPECT_EQ(host.status, "Done! Wasted space: 4381MB. If you want to try harder hold down SHIFT "
                           "and click button again (+Ctrl to try really hard)");
}

TEST_F(SearchFixture, PairsSixtyWithFortyAndStopsThere)
{
    // Two 1000 MB disks, each holding one 600 MB and one 400 MB unit, waste nothing; that meets
    // the lower bound, so the search stops early and reports this once.
    host.diskSize = "1000";
    Units u;
    u.Add("sixty-1", 600 * kMB);
    u.Add("sixty-2", 600 * kMB);
    u.Add("forty-1", 400 * kMB);
    u.Add("forty-2", 400 * kMB);
    EXPECT_TRUE(search.ReorderSearch(u.units));

    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].rfind("Best result possible after ", 0), 0u);
    ASSERT_EQ(packer.Plan().size(), 2u);
    for (const DiskLayout& disk : packer.Plan()) {
        EXPECT_EQ(disk.usedSize, 1000 * kMB);
        EXPECT_EQ(disk.entries.size(), 2u);
    }
    EXPECT_NE(host.status.find("Done! Wasted space: 0MB."), std::string::npos);

    // The same seed finds the same order after the same number of tries.
    CRecordingHost again;
    again.diskSize = "1000";
    CDiskPacker packer2(again);
    CReorderSearch search2(again, packer2);
    search2.SetSeed(12345);
    search2.ReorderSearch(u.units);
    EXPECT_EQ(again.messages, host.messages);
}

TEST_F(SearchFixture, KeepFoldersRefusesAFolderLargerThanADiskWhileFlatPacksIt)
{
    CTempFolder dir;
    // Big totals 1,200 MB, which is more than the 1,000 MB disk, although each of its files fits
    // on a disk alone.
    dir.File("Big/a", 600 * kMB);
    dir.File("Big/b", 600 * kMB);
    dir.File("Small/c", kMB);
    CSourceCatalogue catalogue(host);
    catalogue.AddDroppedPaths({dir.Path("Big"), dir.Path("Small")});
    host.diskSize = "1000";

    // With folders kept, Big becomes one unit that fits no disk, so the whole reorder is refused,
    // its path is named, and no plan is left.
    EXPECT_FALSE(search.ReorderKeepFolders(catalogue.Sources()));
    EXPECT_EQ(host.messages.back(), "Cannot use this organization: one of the source "
                                    "files/folders is too large to fit on one disk:\n" +
                                        dir.Path("Big"));
    EXPECT_TRUE(packer.Plan().empty());

    host.messages.clear();
    // Flat packing takes the three files one by one: 600 MB and 1 MB on one disk, 600 MB on the
    // other.
    EXPECT_TRUE(search.ReorderFlat(catalogue.Sources()));
    ASSERT_EQ(packer.Plan().size(), 2u);
    size_t placed = 0;
    for (const DiskLayout& disk : packer.Plan()) {
        placed += disk.entries.size();
        // Flat units name their own file, so each note lists the files of its disk.
        for (const DiskEntry& entry : disk.entries) {
            EXPECT_NE(disk.note.find(entry.sourcePath + "\n"), std::string::npos);
            // The disc path is the source path without the temporary folder and its separator,
            // e.g. "Big/a".
            EXPECT_EQ(entry.discPath, entry.sourcePath.substr(dir.path.size() + 1));
        }
    }
    EXPECT_EQ(placed, 3u);
}

TEST_F(SearchFixture, RefusesWithoutUnitsOrWithAnUnusableDiskSize)
{
    // An empty unit list is refused first, with its own message.
    EXPECT_FALSE(search.ReorderSearch({}));
    EXPECT_EQ(host.messages, std::vector<std::string>{
                                 "Add files to the list on the left, then press this button"});
    Units u;
    u.Add("a", kMB);
    // A negative disk size is also refused; it adds a second message and leaves the plan empty.
    host.diskSize = "-3";
    EXPECT_FALSE(search.ReorderSearch(u.units));
    EXPECT_EQ(host.messages.size(), 2u);
    EXPECT_TRUE(packer.Plan().empty());
}

TEST_F(SearchFixture, FewTriesReportEveryTryWithoutDividingByZero)
{
    host.diskSize = "10";
    Units u;
    for (int i = 0; i < 5; ++i) {
        u.Add("six-" + std::to_string(i), 6 * kMB); // one per disk: waste can never drop below one
    }
    // No order can meet the bound, so all seven tries run. Progress is reported once per try as
    // the try's index over the count, which ends at 6/7, and no "Best result" message appears.
    search.SetTries(7);
    EXPECT_TRUE(search.ReorderSearch(u.units));
    EXPECT_EQ(host.progress.size(), 7u);
    EXPECT_DOUBLE_EQ(host.progress.back(), 6.0 / 7.0);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(packer.Plan().size(), 5u);
}

TEST_F(SearchFixture, NoOrderUnderTheBoundPacksInTheGivenOrder)
{
    host.diskSize = "10";
    Units u;
    for (int i = 0; i < 300; ++i) {
        u.Add("six-" + std::to_string(i), 6 * kMB); // 300 disks each wasting 40 %: 120 disks
    }
    search.SetTries(50);
    EXPECT_TRUE(search.ReorderSearch(u.units));
    ASSERT_EQ(packer.Plan().size(), 300u);
    EXPECT_EQ(packer.Plan()[0].entries[0].sourcePath, "/src/six-0");
    EXPECT_EQ(packer.Plan()[299].entries[0].sourcePath, "/src/six-299");
    // Every order wastes more than the 100-disk limit, so the search keeps the given order, as the
    // first and last disks show.
    EXPECT_EQ(host.status, "Done! No organization wasted less than 100 disks' worth of space, so "
                           "the files were packed in their given order.");
}

TEST_F(SearchFixture, LargeDisksDoNotOverflowTheBound)
{
    // 41,944 MB: a hundred disks in KiB wraps to 96 MB in 32 bits, below the real waste.
    host.diskSize = "41944";
    Units u;
    u.Add("a", 30000 * kMB);
    u.Add("b", 30000 * kMB);
    search.SetTries(10);
    EXPECT_TRUE(search.ReorderSearch(u.units));
    EXPECT_EQ(packer.Plan().size(), 2u);
    // Each 30,000 MB unit takes a disk of its own, so the waste is 2 × (41,944 − 30,000) = 23,888
    // MB, and the status must show exactly that.
    EXPECT_NE(host.status.find("Done! Wasted space: 23888MB."), std::string::npos) << host.status;
}
