/*
 * Checks the disk packer against real files in a temporary folder and against scan records built
 * in memory. Files are dropped into a CSourceCatalogue, and its sources feed CDiskPacker either
 * through PackInOrder or, via UnitsOfSources, through PackDisks with an explicit order. Each test
 * then reads the plan, the left-out count and what the CRecordingHost captured: status, messages,
 * beeps and disk list lines. The fixture switches the host to the per-file allowance back end, so
 * a disk's used size is its file bytes plus 7,168 for each file. The record tests switch back to
 * the built-in UDF and measure each disk's image with CDiskAccounting.
 */
#include "spanner/catalogue/CSourceCatalogue.h"
#include "spanner/packing/CDiskAccounting.h"
#include "spanner/packing/CDiskPacker.h"
#include "spanner/packing/CFewestPacker.h"
#include "spanner/packing/CReorderSearch.h"
#include "tests/spanner/support/CRecordingHost.h"

#include <deque>
#include <functional>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Real files in a temp folder, dropped and packed the way the window does it.
struct PackingFixture : ::testing::Test
{
    CTempFolder dir;
    CRecordingHost host;
    CSourceCatalogue catalogue{host};
    CDiskPacker packer{host};

    // The project back end: 7,168 bytes a file bound a burning project, nothing more. (The
    // built-in burner's UDF image takes half a megabyte empty, more than these small disks can
    // spare.)
    PackingFixture()
    {
        host.choices.useInternal = false;
        host.choices.useIrp = true;
    }

    void Drop(std::vector<std::string> paths) { catalogue.AddDroppedPaths(paths); }
};

} // namespace

TEST_F(PackingFixture, ThreeFilesFillOneMegabyteDisk)
{
    dir.File("F/1", 300000);
    dir.File("F/2", 300000);
    dir.File("F/3", 300000);
    Drop({dir.Path("F")});
    host.diskSize = "1";
    EXPECT_TRUE(packer.PackInOrder(catalogue.Sources()));

    ASSERT_EQ(packer.Plan().size(), 1u);
    // 900,000 bytes of data plus 3 × 7,168 of allowance gives 921,504. The 127,072 bytes left are
    // under a megabyte, so both the list and the status show 0MB unused.
    EXPECT_EQ(packer.Plan()[0].usedSize, 921504);
    EXPECT_EQ(host.diskList, std::vector<std::string>{"3 files, 0.0GB, unused: 0MB"});
    EXPECT_EQ(host.diskCaption, "Files split into 1 Disk(s)");
    EXPECT_EQ(host.status, "All files split into 1 disks; unused space = 0MB.");
    EXPECT_EQ(packer.Plan()[0].note,
              "This disk contains (a subset of) files from:\n" + dir.Path("F") + "\n");
    for (const DiskEntry& entry : packer.Plan()[0].entries) {
        // Disc paths are the source paths without the temp folder and its slash, so each starts
        // with the dropped folder's own name.
        EXPECT_EQ(entry.discPath, entry.sourcePath.substr(dir.path.size() + 1));
        EXPECT_EQ(entry.discPath.rfind("F/", 0), 0u);
    }
}

TEST_F(PackingFixture, AFileFitsToTheByteAndOneByteMoreIsLeftOut)
{
    // 1,048,576 − 7,168 plus its 7,168 allowance fills the disk exactly. The second file needs one
    // byte more, so it is left out with a message and does not start a disk of its own.
    const std::string exact = dir.File("exact", 1048576 - 7168);
    const std::string over = dir.File("over", 1048576 - 7168 + 1);
    Drop({exact, over});
    host.diskSize = "1";
    // PackDisks takes the units by index in the order given, here scan order, and the test expects
    // it to return 0.
    const std::vector<size_t> order{0, 1};
    const std::vector<PackUnit> units = UnitsOfSources(catalogue.Sources());
    EXPECT_EQ(packer.PackDisks(order, units), 0);

    ASSERT_EQ(packer.Plan().size(), 1u);
    EXPECT_EQ(packer.Plan()[0].entries.size(), 1u);
    EXPECT_EQ(packer.Plan()[0].entries[0].sourcePath, exact);
    EXPECT_EQ(packer.LeftOutCount(), 1u);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "Cannot add file that by itself is larger than a disk: \n\r " +
                                    over + "\n\rSize: 0.00GB");
}

TEST_F(PackingFixture, ASplitUnitIsNamedOnBothDisksNotes)
{
    dir.File("A/a", 600000);
    dir.File("B/b1", 600000);
    dir.File("B/b2", 100);
    Drop({dir.Path("A"), dir.Path("B")});
    host.diskSize = "1";
    // With its allowance each large file counts 607,168 bytes, so a and b1 cannot share the
    // 1,048,576-byte disk, and the plan needs two disks.
    packer.PackInOrder(catalogue.Sources());

    ASSERT_EQ(packer.Plan().size(), 2u);
    const std::string header = "This disk contains (a subset of) files from:\n";
    EXPECT_EQ(packer.Plan()[0].note, header + dir.Path("A") + "\n" + dir.Path("B") +
                                         "\n\nMore of " + dir.path + "/ on next disk");
    EXPECT_EQ(packer.Plan()[1].note, header + dir.Path("B") + "\n");
    EXPECT_EQ(packer.Plan()[1].entries.size(), 2u);
}

TEST_F(PackingFixture, WastingExactlyOneDiskDoesNotAskForTheNextMethod)
{
    // Four files that each need a disk of their own: 4 x 262,144 bytes wasted is one whole disk.
    for (const char* name : {"1", "2", "3", "4"}) {
        dir.File(std::string("exact/") + name, 786432 - 7168);
        dir.File(std::string("more/") + name, 786432 - 7168 - 1);
    }
    host.diskSize = "1";
    Drop({dir.Path("exact")});
    packer.PackInOrder(catalogue.Sources());
    EXPECT_EQ(host.status, "All files split into 4 disks; unused space = 1MB.");

    catalogue.RemoveSource(0);
    // These files are one byte smaller, so each disk leaves 262,145 bytes free. Together the four
    // waste 1,048,580 bytes, more than a disk, so the status adds the hint; both cases still round
    // to 1MB unused.
    Drop({dir.Path("more")});
    packer.PackInOrder(catalogue.Sources());
    EXPECT_EQ(host.status, "All files split into 4 disks; unused space = 1MB.Try next method to "
                           "reduce number of disks");
}

TEST_F(PackingFixture, EmptySourceListHintsAndKeepsThePreviousPlan)
{
    dir.File("f", 10);
    Drop({dir.Path("f")});
    packer.PackInOrder(catalogue.Sources());
    // The disk list is saved here so the test can show that the refused packing leaves it as it
    // was.
    const std::vector<std::string> lines = host.diskList;
    catalogue.RemoveSource(0);

    EXPECT_FALSE(packer.PackInOrder(catalogue.Sources()));
    EXPECT_EQ(host.status, "First, drag the files you want to burn into the list at left");
    ASSERT_EQ(host.beeps.size(), 1u);
    EXPECT_EQ(host.beeps[0].frequencyHz, 200);
    EXPECT_EQ(host.beeps[0].durationMs, 300);
    EXPECT_EQ(packer.Plan().size(), 1u);
    EXPECT_EQ(host.diskList, lines);
}

TEST_F(PackingFixture, DiskSizeFieldRules)
{
    dir.File("a", 10);
    dir.File("b", 10);
    Drop({dir.Path("a"), dir.Path("b")});

    // A size of 0 MB, an empty field or no number holds no file: each packing command refuses
    // it with one message before it packs, and the last plan stays.
    host.diskSize = "1";
    packer.PackInOrder(catalogue.Sources());
    CReorderSearch search(host, packer);
    search.SetTries(10);
    CFewestPacker fewest(host, packer, "");
    // All four commands read the same host field, so each must refuse a bad size with the same
    // single message before anything changes. The fewest packer is given an empty data folder.
    const std::vector<std::pair<const char*, std::function<bool()>>> commands = {
        {"in order", [&] { return packer.PackInOrder(catalogue.Sources()); }},
        {"keep folders", [&] { return search.ReorderKeepFolders(catalogue.Sources()); }},
        {"flat", [&] { return search.ReorderFlat(catalogue.Sources()); }},
        {"fewest", [&] { return fewest.PackFewest(catalogue.Sources(), false); }},
    };
    for (const auto& [name, command] : commands) {
        // Letters, an empty field and a number too long to read must all be treated as 0 MB. The
        // test expects the same message for each, and the plan from the first packing must remain.
        for (const char* empty : {"0", "", "lots", "99999999999"}) {
            host.messages.clear();
            host.diskSize = empty;
            EXPECT_FALSE(command()) << name << " " << empty;
            EXPECT_EQ(host.messages,
                      std::vector<std::string>{"Enter the Disk Size in MB first (CD: 700; DVD: "
                                               "4481; DVD-Dual Layer: 8150; BD-R 23790): a disk "
                                               "of 0 MB holds no file."})
                << name << " " << empty;
            EXPECT_EQ(packer.Plan().size(), 1u);
        }
    }

    // Sizes the packing cannot represent are refused before anything changes.
    for (const char* bad : {"-1", "4194304"}) {
        host.messages.clear();
        host.diskSize = bad;
        EXPECT_FALSE(packer.PackInOrder(catalogue.Sources())) << bad;
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0],
                  "The Disk Size must be a whole number of MB from 1 to 4194303.");
        EXPECT_EQ(packer.Plan().size(), 1u);
    }

    // The unused column follows the field as it is when the list is filled.
    host.diskSize = "1";
    packer.PackInOrder(catalogue.Sources());
    host.diskSize = "3";
    packer.FillDiskList();
    EXPECT_EQ(host.diskList, std::vector<std::string>{"2 files, 0.0GB, unused: 3MB"});
    // A leading space is skipped and a minus sign is kept, while trailing letters make the whole
    // field 0, as an empty field does.
    EXPECT_EQ(ParseDiskSizeField(" 4481"), 4481);
    EXPECT_EQ(ParseDiskSizeField("-5"), -5);
    EXPECT_EQ(ParseDiskSizeField("12x"), 0);
    EXPECT_EQ(ParseDiskSizeField(""), 0);
}

TEST_F(PackingFixture, APlanKeepsItsPathsWhenSourcesGo)
{
    dir.File("keep/a", 10);
    Drop({dir.Path("keep")});
    packer.PackInOrder(catalogue.Sources());
    // Removing the source after packing must leave the plan's entries unchanged: they still report
    // their source and disc paths.
    catalogue.RemoveSource(0);
    ASSERT_EQ(packer.Plan().size(), 1u);
    EXPECT_EQ(packer.Plan()[0].entries[0].sourcePath, dir.Path("keep/a"));
    EXPECT_EQ(packer.Plan()[0].entries[0].discPath, "keep/a");
}

namespace {

// Records as a scan of many folders would make them, packed without files on the disk.
struct SFolderTree
{
    std::deque<FileRecord> records;
    std::vector<SourceItem> sources{1};

    // Sets the single source's root to /src/ and its path to /src/T, so every record belongs under
    // /src/T. Call this only after records is filled, because it copies them into the source's
    // file list.
    std::vector<PackUnit> Units()
    {
        sources[0].rootFolder = "/src/";
        sources[0].path = "/src/T";
        sources[0].files.assign(records.begin(), records.end());
        return UnitsOfSources(sources);
    }
};

// Each disk's image in the built-in burner's UDF.
std::vector<int64_t> RecordBytes(const DiskPlan& plan)
{
    // Prepare must succeed before Measure. A failed measure records a test failure and counts that
    // disk as 0 bytes. Every disk is measured under the same label.
    CDiskAccounting udf(DiskFormat::kBuilderUdf, {});
    std::string error;
    EXPECT_TRUE(udf.Prepare(error)) << error;
    std::vector<int64_t> sizes;
    for (const DiskLayout& disk : plan) {
        std::vector<SDiskItem> items;
        for (const DiskEntry& entry : disk.entries) {
            items.push_back({entry.discPath, entry.sourcePath,
                             static_cast<uint64_t>(entry.scanLength), entry.folder});
        }
        const auto size = udf.Measure(CDiskItemList(std::move(items)), "Disk_00", error);
        EXPECT_TRUE(size.has_value()) << error;
        sizes.push_back(size.value_or(0));
    }
    return sizes;
}

} // namespace

// Many small folders and deep chains take more than 7,168 bytes a file: their records and the
// empty image count, so every disk's image fits it.
TEST_F(PackingFixture, FolderRecordsCountWhereTheAllowanceCannotHoldThem)
{
    struct SCase
    {
        const char* what;
        int32_t diskMB;
        std::function<void(SFolderTree&)> make;
    };
    const SCase cases[] = {
        {"one-file folders", 4,
         [](SFolderTree& t) {
             for (int i = 0; i < 1500; ++i) {
                 // One folder for every file makes 1,500 folder records, which the packer must
                 // count on top of the files for each 4 MB disk.
                 t.records.push_back({"/src/T/folder" + std::to_string(i) + "/f", 100 + 7168});
             }
         }},
        {"a deep chain with a file at every level", 2,
         [](SFolderTree& t) {
             std::string path = "/src/T";
             // Each level adds a folder, so the file at depth n needs n folder records on whatever
             // disk holds it.
             for (int i = 0; i < 300; ++i) {
                 path += "/d";
                 t.records.push_back({path + "/f", 10 + 7168});
             }
         }},
    };
    host.choices = OutputChoices(); // the built-in burner's UDF
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        SFolderTree tree;
        c.make(tree);
        const std::vector<PackUnit> units = tree.Units();
        host.diskSize = std::to_string(c.diskMB);
        const std::vector<size_t> order{0};
        // Every record sits under one source, so summing the entries across all disks must give
        // back the full record count.
        packer.PackDisks(order, units);
        size_t placed = 0;
        for (const DiskLayout& disk : packer.Plan()) {
            placed += disk.entries.size();
        }
        EXPECT_EQ(placed, tree.records.size());
        const std::vector<int64_t> sizes = RecordBytes(packer.Plan());
        for (size_t i = 0; i < sizes.size(); ++i) {
            // RecordBytes measures the real UDF image of each disk, so this checks the packer's
            // own accounting against the image size.
            EXPECT_LE(sizes[i], int64_t{c.diskMB} * 1048576) << "disk " << i;
        }
    }
}

TEST_F(PackingFixture, AFileWhoseFoldersAloneOverflowADiskIsLeftOutAndSaysSo)
{
    SFolderTree tree;
    std::string path = "/src/T";
    for (int i = 0; i < 400; ++i) {
        path += "/d";
    }
    tree.records.push_back({path + "/f", 10 + 7168});
    const std::vector<PackUnit> units = tree.Units();
    host.choices = OutputChoices(); // the built-in burner's UDF
    host.diskSize = "2";
    const std::vector<size_t> order{0};
    // The 400 nested folders alone overflow the 2 MB image, so no disk is made: the plan stays
    // empty and the one file is counted as left out.
    packer.PackDisks(order, units);
    EXPECT_TRUE(packer.Plan().empty());
    EXPECT_EQ(packer.LeftOutCount(), 1u);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find("nested too deep"), std::string::npos) << host.messages[0];
}
