#include "platform/common/TextFormat.h"
#include "spanner/catalogue/CSourceCatalogue.h"
#include "spanner/output/BurnList.h"
#include "spanner/output/WriteIsoImage.h"
#include "spanner/packing/CDiskPacker.h"
#include "spanner/packing/CFewestPacker.h"
#include "spanner/packing/PlanRefit.h"
#include "tests/spanner/support/CRecordingHost.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kMB = 1048576;

OutputChoices ChoicesFor(DiskFormat format)
{
    OutputChoices choices;
    choices.useInternal = format == DiskFormat::kBuilderUdf || format == DiskFormat::kBuilderJoliet;
    choices.useIso = format == DiskFormat::kScriptJoliet || format == DiskFormat::kScriptIso1999;
    choices.useIrp = format == DiskFormat::kAllowance;
    choices.useUdf = format == DiskFormat::kBuilderUdf;
    choices.useJoliet = format == DiskFormat::kBuilderJoliet || format == DiskFormat::kScriptJoliet;
    choices.useIso1999 = format == DiskFormat::kScriptIso1999;
    return choices;
}

int64_t FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

struct FewestFixture : ::testing::Test
{
    CTempFolder dir;
    CRecordingHost host;
    CSourceCatalogue catalogue{host};
    CDiskPacker packer{host};
    CFewestPacker fewest{host, packer, DATA_FOLDER};

    FewestFixture() { fewest.SetTimeLimit(std::chrono::milliseconds(3000)); }

    void Drop(std::vector<std::string> paths) { catalogue.AddDroppedPaths(paths); }

    // Files of 1 to 16 KB with long and short names in nested folders, a zero-byte file and
    // an empty folder: a set where the file systems' own records weigh.
    void MakeSmallFiles(size_t count)
    {
        std::mt19937 random(5);
        for (size_t i = 0; i < count; ++i) {
            const std::string folder =
                "Set/part " + std::to_string(i % 4) + "/" + (i % 3 == 0 ? "deeper/" : "");
            const std::string name = i % 5 == 0 ? std::string(90, 'n') + std::to_string(i)
                                                : "f" + std::to_string(i) + ".dat";
            dir.File(folder + name, 1024 + static_cast<int64_t>(random() % (15L * 1024)));
        }
        dir.File("Set/empty.txt", 0);
        dir.Folder("Set/nothing here");
    }

    // The disk's image as the back end really makes it, with its note, and its size.
    int64_t BuildImage(size_t index, DiskFormat format)
    {
        const DiskLayout& layout = packer.Plan()[index];
        const std::string name =
            "Disk_" + std::string(index < 10 ? "0" : "") + std::to_string(index);
        const std::string out = dir.Folder("out");
        std::string note;
        for (const char c : layout.note) {
            note += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        WriteFile(out + "/" + name + ".txt", note);
        std::vector<DiskEntry> entries = layout.entries;
        entries.push_back({out + "/" + name + ".txt", name + ".txt"});
        const std::string image = out + "/" + name + ".iso";
        const std::string list = out + "/list";
        SRunResult run;
        if (format == DiskFormat::kBuilderUdf || format == DiskFormat::kBuilderJoliet) {
            WriteFile(list, FormatBurnList(entries));
            run = RunProgram({DISCIMAGE, "--fs",
                              format == DiskFormat::kBuilderUdf ? "udf" : "iso,joliet", "--label",
                              name, "--out", image, "--list", list});
        } else {
            size_t longest = 0;
            WriteFile(list, FormatGraftList(entries, dir.Folder("empty"), longest));
            run = RunProgram({std::string(DATA_FOLDER) + (format == DiskFormat::kScriptJoliet
                                                              ? "/writeiso_joliet.sh"
                                                              : "/writeiso_1999.sh"),
                              list, image});
        }
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        const int64_t size = FileSize(image);
        std::remove(image.c_str());
        return size;
    }

    // Source paths of the plan, each with how many times it was placed.
    std::map<std::string, int> Placed() const
    {
        std::map<std::string, int> placed;
        for (const DiskLayout& layout : packer.Plan()) {
            for (const DiskEntry& entry : layout.entries) {
                ++placed[entry.sourcePath.Str()];
            }
        }
        return placed;
    }
};

} // namespace

// Every disk, built for real by the back end's own tool, fits; the plan's size is the image's.
TEST_F(FewestFixture, EveryDiskImageFitsInEachFormat)
{
    MakeSmallFiles(800);
    Drop({dir.Path("Set")});
    host.diskSize = "4";
    size_t allowanceDisks = 0;
    for (const DiskFormat format :
         {DiskFormat::kAllowance, DiskFormat::kBuilderUdf, DiskFormat::kBuilderJoliet,
          DiskFormat::kScriptJoliet, DiskFormat::kScriptIso1999}) {
        SCOPED_TRACE(static_cast<int>(format));
        host.choices = ChoicesFor(format);
        ASSERT_TRUE(fewest.PackFewest(catalogue.Sources(), false));
        const DiskPlan& plan = packer.Plan();
        ASSERT_GE(plan.size(), 2u);

        const std::map<std::string, int> placed = Placed();
        EXPECT_EQ(placed.size(), catalogue.Sources()[0].files.size());
        for (const auto& [path, times] : placed) {
            EXPECT_EQ(times, 1) << path;
        }
        if (format == DiskFormat::kAllowance) {
            allowanceDisks = plan.size();
            continue;
        }
        EXPECT_LT(plan.size(), allowanceDisks);
        for (size_t d = 0; d < plan.size(); ++d) {
            const int64_t size = BuildImage(d, format);
            EXPECT_LE(size, 4 * kMB) << "disk " << d;
            EXPECT_EQ(size, plan[d].usedSize) << "disk " << d;
        }
    }
}

// Many folders whose few files spread over all disks: each disk holds nearly every folder,
// which the files' shares of their folders do not cover. The measuring finds those disks too
// large and moves files until each fits.
TEST_F(FewestFixture, DisksThatMeasureTooLargeAreMended)
{
    for (int i = 0; i < 1000; ++i) {
        const std::string folder = StrFormat("%03d", i % 200) + std::string(100, 'f');
        dir.File("Spread/" + folder + "/" + std::to_string(i), 1000 + (i * 7919) % 2000);
    }
    Drop({dir.Path("Spread")});
    host.diskSize = "2";
    host.choices = ChoicesFor(DiskFormat::kBuilderJoliet);
    ASSERT_TRUE(fewest.PackFewest(catalogue.Sources(), false));
    EXPECT_EQ(Placed().size(), 1000u);
    for (size_t d = 0; d < packer.Plan().size(); ++d) {
        EXPECT_LE(BuildImage(d, DiskFormat::kBuilderJoliet), 2 * kMB) << "disk " << d;
    }
}

TEST_F(FewestFixture, KeptFoldersStayWholeAndALargeOneFillsDisksInScanOrder)
{
    // Ten files of 300,000 bytes: four disks' worth of one folder, then two small folders.
    for (int i = 0; i < 10; ++i) {
        dir.File("Big/" + std::to_string(i), 300000);
    }
    dir.File("S1/a", 100000);
    dir.File("S2/b", 100000);
    Drop({dir.Path("Big"), dir.Path("S1"), dir.Path("S2")});
    host.diskSize = "1";
    host.choices = ChoicesFor(DiskFormat::kAllowance);
    ASSERT_TRUE(fewest.PackFewest(catalogue.Sources(), true));

    const DiskPlan& plan = packer.Plan();
    ASSERT_EQ(plan.size(), 4u);
    EXPECT_EQ(host.status,
              "Done! 4 disks, the fewest possible with top-level folders kept together.");
    EXPECT_EQ(fewest.LowerBound(), 4);
    std::vector<std::string> bigInOrder;
    std::map<std::string, std::set<size_t>> disksOf;
    for (size_t d = 0; d < plan.size(); ++d) {
        EXPECT_LE(plan[d].usedSize, kMB);
        for (const DiskEntry& entry : plan[d].entries) {
            const std::string top(entry.discPath.substr(0, entry.discPath.find('/')));
            disksOf[top].insert(d);
            if (top == "Big") {
                bigInOrder.push_back(entry.sourcePath.Str());
            }
        }
    }
    std::vector<std::string> scanOrder;
    for (const FileRecord& record : catalogue.Sources()[0].files) {
        scanOrder.push_back(record.path.Str());
    }
    EXPECT_EQ(bigInOrder, scanOrder);
    EXPECT_EQ(disksOf["S1"].size(), 1u);
    EXPECT_EQ(disksOf["S2"].size(), 1u);
    // The big folder's last part shares its disk with the small ones.
    EXPECT_EQ(*disksOf["S1"].begin(), *disksOf["Big"].rbegin());
    EXPECT_EQ(plan[0].note, "This disk contains (a subset of) files from:\n" + dir.Path("Big") +
                                "\n\nMore of " + dir.path + "/ on next disk");
}

TEST_F(FewestFixture, SaysHowFarAboveTheBoundItIs)
{
    struct Case
    {
        const char* name;
        std::vector<int> percents; // of the disk
        size_t disks;
        const char* status;
    };
    const Case cases[] = {
        // Three fit a disk, four do not: the sizes alone would allow two disks, the counts not.
        {"seven of 26 %", {26, 26, 26, 26, 26, 26, 26}, 3, "Done! 3 disks, the fewest possible."},
        // No two of 58, 59 and 31 share a disk with both 24s: three disks, above every bound.
        {"no bound sees it",
         {58, 59, 31, 24, 24},
         3,
         "Done! 3 disks; no packing can use fewer than 2. Unused space: "},
    };
    host.diskSize = "1";
    host.choices = ChoicesFor(DiskFormat::kAllowance);
    fewest.SetTimeLimit(std::chrono::milliseconds(500));
    for (const Case& c : cases) {
        const std::string folder = std::string("F ") + c.name;
        for (size_t i = 0; i < c.percents.size(); ++i) {
            dir.File(folder + "/" + std::to_string(i),
                     c.percents[i] * kMB / 100 - kFileAllowanceBytes);
        }
        CSourceCatalogue sources{host};
        sources.AddDroppedPaths({dir.Path(folder)});
        ASSERT_TRUE(fewest.PackFewest(sources.Sources(), false)) << c.name;
        EXPECT_EQ(packer.Plan().size(), c.disks) << c.name;
        EXPECT_EQ(host.status.rfind(c.status, 0), 0u) << c.name << ": " << host.status;
    }
}

TEST_F(FewestFixture, CountedDisksIncludeTheSetFiles)
{
    // With the allowance nothing is measured: the set index and the checksum list each count as
    // a file in the disk's used size, as the other packing commands count them.
    for (int i = 0; i < 3; ++i) {
        dir.File("F/file " + std::to_string(i), 10000);
    }
    Drop({dir.Path("F")});
    host.diskSize = "1";
    host.choices = ChoicesFor(DiskFormat::kAllowance);
    int64_t used[2] = {};
    for (const bool checksums : {false, true}) {
        host.choices.addChecksums = checksums;
        ASSERT_TRUE(fewest.PackFewest(catalogue.Sources(), false));
        ASSERT_EQ(packer.Plan().size(), 1u);
        used[checksums ? 1 : 0] = packer.Plan()[0].usedSize;
    }
    EXPECT_GT(used[1] - used[0], 2 * kFileAllowanceBytes);
}

TEST_F(FewestFixture, AFileOfTheWholeDiskSizeIsLeftOutWithTheMessage)
{
    const std::string whole = dir.File("F/whole", kMB);
    dir.File("F/small", 1000);
    Drop({dir.Path("F")});
    host.diskSize = "1";
    host.choices = ChoicesFor(DiskFormat::kBuilderUdf);
    ASSERT_TRUE(fewest.PackFewest(catalogue.Sources(), false));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "Cannot add file that by itself is larger than a disk: \n\r " +
                                    whole + "\n\rSize: 0.00GB");
    EXPECT_EQ(packer.LeftOutCount(), 1u);
    ASSERT_EQ(packer.Plan().size(), 1u);
    EXPECT_EQ(Placed().count(whole), 0u);
}

// A small file under more folders than a disk holds is left out for its folders, and says so.
TEST_F(FewestFixture, AFileUnderTooDeepAChainOfFoldersSaysSo)
{
    std::string path = "Deep";
    for (int i = 0; i < 400; ++i) {
        path += "/d";
    }
    const std::string deep = dir.File(path + "/small", 1000);
    const std::string shallow = dir.File("Deep/shallow", 1000);
    Drop({dir.Path("Deep")});
    host.diskSize = "1";
    host.choices = ChoicesFor(DiskFormat::kBuilderUdf);
    ASSERT_TRUE(fewest.PackFewest(catalogue.Sources(), false));
    ASSERT_EQ(host.messages.size(), 1u) << ::testing::PrintToString(host.messages);
    EXPECT_EQ(host.messages[0],
              "Cannot add file whose folders are nested too deeply to fit on a disk with it "
              "(401 folders above it): \n\r " +
                  deep + "\n\rSize: 0.00GB");
    EXPECT_EQ(packer.LeftOutCount(), 1u);
    EXPECT_EQ(Placed().count(shallow), 1u);
}

TEST_F(FewestFixture, EmptyListOnlyHints)
{
    host.diskSize = "1";
    EXPECT_FALSE(fewest.PackFewest({}, false));
    EXPECT_EQ(host.status, "First, drag the files you want to burn into the list at left");
    EXPECT_EQ(host.beeps.size(), 1u);
}

// A folder twenty deep, of many small files: on every disk its files' shares of the folders
// are far less than the folders themselves.
struct DeepFolderFixture : FewestFixture
{
    std::string deepest;

    DeepFolderFixture()
    {
        std::string path = "Big";
        for (int i = 1; i <= 20; ++i) {
            path += "/level" + std::to_string(i);
        }
        deepest = path;
        for (int i = 0; i < 300; ++i) {
            dir.File(deepest + "/f" + std::to_string(i), 10000);
        }
    }
};

// Kept together, the folder is cut into pieces of a disk each; every piece holds the whole
// chain of folders, and its disk fits.
TEST_F(DeepFolderFixture, AKeptFolderLargerThanThreeDisksIsCutIntoDisksThatFit)
{
    Drop({dir.Path("Big")});
    host.diskSize = "1";
    for (const DiskFormat format : {DiskFormat::kBuilderUdf, DiskFormat::kBuilderJoliet}) {
        SCOPED_TRACE(static_cast<int>(format));
        host.choices = ChoicesFor(format);
        host.messages.clear();
        ASSERT_TRUE(fewest.PackFewest(catalogue.Sources(), true))
            << ::testing::PrintToString(host.messages);
        ASSERT_GT(packer.Plan().size(), 3u);
        EXPECT_EQ(Placed().size(), 300u);
        for (size_t d = 0; d < packer.Plan().size(); ++d) {
            EXPECT_LE(BuildImage(d, format), kMB) << "disk " << d;
        }
    }
}

// A file near the disk size among them: alone on a disk it needs the whole chain of folders.
// Whatever its size, it is packed on a disk that fits or left out with the message.
TEST_F(DeepFolderFixture, AFileNearTheDiskSizeNeverFailsThePacking)
{
    host.diskSize = "2";
    host.choices = ChoicesFor(DiskFormat::kBuilderUdf);
    for (int64_t size = 1400000; size <= 1560000; size += 16384) {
        SCOPED_TRACE(size);
        const std::string big = dir.File(deepest + "/zbig", size);
        CSourceCatalogue sources{host};
        sources.AddDroppedPaths({dir.Path("Big")});
        host.messages.clear();
        ASSERT_TRUE(fewest.PackFewest(sources.Sources(), false))
            << ::testing::PrintToString(host.messages);
        const bool leftOut = Placed().count(big) == 0;
        EXPECT_EQ(host.messages.size(), leftOut ? 1u : 0u);
        for (const DiskLayout& layout : packer.Plan()) {
            EXPECT_LE(layout.usedSize, 2 * kMB);
        }
    }
}

// The mastering tool writes a file's data once for all its names: two hard links of 3 MB fit
// one disk of 4 MB, so no bound may say two disks are needed.
TEST_F(FewestFixture, NamesOfOneFileDoNotRaiseTheBoundForTheMasteringTool)
{
    const std::string first = dir.File("Links/a", 3000000);
    ASSERT_EQ(link(first.c_str(), dir.Path("Links/b").c_str()), 0);
    ASSERT_EQ(symlink(first.c_str(), dir.Path("Links/c").c_str()), 0);
    Drop({dir.Path("Links")});
    host.diskSize = "4";
    for (const DiskFormat format : {DiskFormat::kScriptJoliet, DiskFormat::kScriptIso1999}) {
        SCOPED_TRACE(static_cast<int>(format));
        host.choices = ChoicesFor(format);
        ASSERT_TRUE(fewest.PackFewest(catalogue.Sources(), false));
        EXPECT_EQ(fewest.LowerBound(), 1);
        EXPECT_EQ(Placed().size(), 3u);
        for (size_t d = 0; d < packer.Plan().size(); ++d) {
            EXPECT_LE(BuildImage(d, format), 4 * kMB) << "disk " << d;
        }
    }
}

// A plan packed to the byte for one format, written as another: measured again, the disks
// that no longer fit are named; written as packed, each fits.
TEST_F(FewestFixture, APlanWrittenAsAnotherFormatIsMeasuredAgain)
{
    for (int i = 0; i < 600; ++i) {
        dir.File("Small/f" + std::to_string(i), 0);
    }
    Drop({dir.Path("Small")});
    host.diskSize = "1";
    host.choices = ChoicesFor(DiskFormat::kBuilderUdf);
    ASSERT_TRUE(fewest.PackFewest(catalogue.Sources(), false));
    const DiskPlan& plan = packer.Plan();
    ASSERT_GE(plan.size(), 2u);
    const std::vector<size_t> all = {0, 1, 70};
    std::vector<SDiskOverSize> over;
    std::string error;
    ASSERT_TRUE(FindDisksOverSize(plan, all, packer.Identity(), kMB, DiskFormat::kBuilderUdf, false,
                                  0, DATA_FOLDER, over, error))
        << error;
    EXPECT_TRUE(over.empty());
    // The same disks with recovery data beside them no longer fit.
    ASSERT_TRUE(FindDisksOverSize(plan, all, packer.Identity(), kMB, DiskFormat::kBuilderUdf, false,
                                  10, DATA_FOLDER, over, error))
        << error;
    ASSERT_FALSE(over.empty());
    EXPECT_GT(over[0].size, kMB);
    over.clear();

    // A burning project counts each file's allowance: a full disk takes twice its room.
    ASSERT_TRUE(FindDisksOverSize(plan, all, packer.Identity(), kMB, DiskFormat::kAllowance, false,
                                  0, DATA_FOLDER, over, error));
    ASSERT_FALSE(over.empty());
    EXPECT_EQ(over[0].index, 0u);
    EXPECT_GT(over[0].size, kMB * 3 / 2);
    const std::string text = DescribeDisksOverSize(over, kMB, DiskFormat::kAllowance);
    EXPECT_NE(text.find("Written as a burning project, these disks no longer fit the Disk Size "
                        "of 1 MB:\nDisk_00 would take "),
              std::string::npos)
        << text;
}

// The time limit bounds the measuring too: past it, disks take the model's count instead of a
// run of the mastering script each. The clock here moves a second for every run of the script.
TEST_F(FewestFixture, TheTimeLimitBoundsTheMeasuringOfTheDisks)
{
    const std::string scripts = dir.Folder("scripts");
    const std::string counter = dir.Path("runs");
    const std::string script = scripts + "/" + kIso1999Script;
    WriteFile(script, "#!/bin/sh\necho run >> '" + counter + "'\necho 10\n");
    chmod(script.c_str(), 0755);
    fewest.SetScriptFolder(scripts);
    const auto runs = [&] {
        const std::string text = Exists(counter) ? ReadFile(counter) : std::string();
        return static_cast<int64_t>(std::count(text.begin(), text.end(), '\n'));
    };
    const auto start = std::chrono::steady_clock::now();
    fewest.SetClock([&] { return start + std::chrono::seconds(runs()); });
    fewest.SetTimeLimit(std::chrono::milliseconds(2500));
    for (int i = 0; i < 15; ++i) {
        dir.File("Many/" + std::to_string(i), 300000);
    }
    Drop({dir.Path("Many")});
    host.diskSize = "1";
    host.choices = ChoicesFor(DiskFormat::kScriptIso1999);
    ASSERT_TRUE(fewest.PackFewest(catalogue.Sources(), false));
    EXPECT_EQ(Placed().size(), 15u);
    EXPECT_GE(packer.Plan().size(), 5u);
    // The empty image before the limit starts (second 1), then the disks started at seconds 1, 2
    // and 3, within its 2.5 seconds; no more.
    EXPECT_EQ(runs(), 4);
    for (const DiskLayout& disk : packer.Plan()) {
        EXPECT_LE(disk.usedSize, kMB);
    }
}
