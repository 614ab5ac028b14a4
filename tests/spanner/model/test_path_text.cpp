// Paths shared between the scan and the plan: an entry keeps its text when the records it came
// from are gone, and a disc path is the end of the source path only when it really is one.
#include "spanner/model/DiskPlan.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

TEST(PathText, EntriesOutliveTheirRecords)
{
    struct Case
    {
        const char* source;
        const char* disc;
    };
    const Case cases[] = {
        {"/src/d/f.txt", "d/f.txt"},         // the end of the source: shared
        {"/src/d/f.txt", "f.txt"},           // a shorter end
        {"/src/d/f.txt", "other/f.txt"},     // not an end: a text of its own
        {"/src/empty", "empty/"},            // a folder's disc path with its closing '/'
        {"/src/d/f.txt", ""},                // nothing
        {"/src/n\xff\x80\n", "n\xff\x80\n"}, // bytes that are not UTF-8, a line break
    };
    std::vector<DiskEntry> entries;
    {
        std::vector<FileRecord> records;
        for (const Case& c : cases) {
            records.push_back(FileRecord{std::string(c.source), 10 + kFileAllowanceBytes, 3, 4});
        }
        for (size_t i = 0; i < records.size(); ++i) {
            entries.push_back(EntryOf(records[i], cases[i].disc));
        }
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].sourcePath, cases[i].source);
        EXPECT_EQ(entries[i].discPath, cases[i].disc);
        EXPECT_EQ(std::string(entries[i].discPath.c_str()), cases[i].disc);
        EXPECT_EQ(entries[i].scanLength, 10);
        EXPECT_EQ(entries[i].scanChangeTime, 3);
    }
    // Two ends of one record: the second is a text of its own, and both read right.
    const FileRecord record{std::string("/src/d/f.txt"), kFileAllowanceBytes, 0, 0};
    const DiskEntry whole = EntryOf(record, "d/f.txt");
    const DiskEntry name = EntryOf(record, "f.txt");
    EXPECT_EQ(whole.discPath, "d/f.txt");
    EXPECT_EQ(name.discPath, "f.txt");
    EXPECT_EQ(EntryOf(record, "d/f.txt").discPath, "d/f.txt");
    // A copy is its own: replacing one path leaves the other entry as it was.
    DiskEntry copy = entries[0];
    copy.discPath = "moved/f.txt";
    EXPECT_EQ(entries[0].discPath, "d/f.txt");
    EXPECT_EQ(copy.sourcePath, entries[0].sourcePath);
}

// Plans are copied and dropped on other threads than the scan's: the shared count holds.
TEST(PathText, CopiesOnManyThreadsLeaveTheTextWhole)
{
    const CPathText text(std::string("/src/") + std::string(100, 'x'));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&text] {
            for (int i = 0; i < 100000; ++i) {
                const CPathText copy = text.Suffix(5);
                ASSERT_EQ(copy.size(), 100u);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(text.Suffix(5), std::string(100, 'x'));
}

// Paths from an arena read like any other, outlive it, and keep their slab only while one of
// them is held (a leak or an early free shows under the sanitizers).
TEST(PathText, ArenaPathsOutliveTheArena)
{
    std::vector<CPathText> kept;
    std::vector<DiskEntry> entries;
    const std::string longPath = "/src/" + std::string(size_t{64} << 10, 'y');
    {
        CPathArena arena;
        std::vector<FileRecord> records;
        // Enough for several slabs, with one path too long for a slab among them.
        for (int i = 0; i < 20000; ++i) {
            const std::string path = i == 7 ? longPath : "/src/d/f" + std::to_string(i);
            records.push_back(FileRecord{CPathText(path, arena), kFileAllowanceBytes, 0, 0});
        }
        for (size_t i = 0; i < records.size(); i += 1000) {
            kept.push_back(records[i].path);
            entries.push_back(EntryOf(records[i], records[i].path.substr(5)));
        }
        kept.push_back(records[7].path);
        EXPECT_EQ(CPathText("", arena), "");
    }
    for (size_t k = 0; k + 1 < kept.size(); ++k) {
        EXPECT_EQ(kept[k], "/src/d/f" + std::to_string(k * 1000));
        EXPECT_EQ(entries[k].discPath, "d/f" + std::to_string(k * 1000));
    }
    EXPECT_EQ(kept.back(), longPath);
    kept.erase(kept.begin() + 3);
    entries.clear();
    EXPECT_EQ(kept[3], "/src/d/f4000");
}
