/*
 * Exercises CWriteDriver as it writes each planned disk into the output folder: an image plus a
 * CRLF note file, then optionally a burning script or the built-in burner. The outcome of each
 * disk is kept for the end status text. The fixture's host records every window title, message,
 * question, status and disk mark the driver produces, and the tests compare those records.
 * WriteAll goes on past a disk whose source fails. A missing output folder, a missing burn script,
 * a folder locked by another run, or another set's index the user does not accept stops it
 * instead. DiskName and WriteEndText are checked on their own for the names and end text they
 * produce.
 */
#include "spanner/output/CWriteDriver.h"

#include "OutputTestSupport.h"

namespace {

// The window title expected while an image burner runs. Each wait is followed by a return to the
// plain title.
constexpr const char* kIsoTitle =
    "Mavrel: Waiting for ISO file to finish burning (close app before returning to Mavrel)";
constexpr const char* kInternalTitle =
    "Mavrel: Waiting for Internal Burning to finish burning (close before returning to Mavrel)";

// Names are zero-padded to two digits; from 100 on the number simply grows to three.
TEST(DiskName, CountsFromDiskZero)
{
    EXPECT_EQ(DiskName(0), "Disk_00");
    EXPECT_EQ(DiskName(10), "Disk_10");
    EXPECT_EQ(DiskName(99), "Disk_99");
    EXPECT_EQ(DiskName(100), "Disk_100");
}

class CWriteDriverTest : public COutputTest
{
protected:
    CWriteDriverTest()
    {
        InstallData();
        // Flags are set by position. Later tests change single fields by name (launchBurner,
        // addChecksums) or replace the whole set to pick another output path.
        host.choices = OutputChoices{false, false, true, false, true, false, false};
    }

    // A plan of `count` disks with one small file each.
    void MakePlan(size_t count)
    {
        // Each disk i gets its own file fi.txt holding "file i", so disks differ and one can be
        // deleted on its own.
        for (size_t i = 0; i < count; ++i) {
            DiskLayout layout;
            const std::string name = "f" + std::to_string(i) + ".txt";
            WriteFile(src.path + "/" + name, "file " + std::to_string(i));
            layout.entries.push_back({src.path + "/" + name, name});
            // The note is built with \n line ends; the written note file is expected with \r\n.
            layout.note = "This disk holds:\n" + src.path + "/" + name + "\n100% of it\n";
            layout.usedSize = 7168 + 6;
            plan.push_back(layout);
        }
    }

    // A burning script standing in for the real one: records its argument, ends as told.
    void FakeBurner(const char* name, const std::string& ending)
    {
        // The script appends its own file name and then each argument, one per line, to
        // record/burns, then runs ending. A test can then read which script ran, on which image,
        // and choose how it exits.
        WriteScript(data.path + "/" + name, "printf '%s\\n' \"$(basename \"$0\")\" \"$@\" >> '" +
                                                record + "/burns'\n" + ending + "\n");
    }

    DiskPlan plan;
};

TEST_F(CWriteDriverTest, WritesImageAndNoteAndLeavesThePlanAlone)
{
    MakePlan(1);
    // A copy of the plan, kept to check that the entry WriteDisk adds for the note does not stay
    // in the plan afterwards.
    const DiskPlan before = plan;
    CWriteDriver driver(host, plan, tools);
    // Twice: the note entry never piles up.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(driver.WriteDisk(0));
        ASSERT_EQ(plan[0].entries.size(), before[0].entries.size());
        EXPECT_EQ(plan[0].entries[0].discPath, before[0].entries[0].discPath);
    }
    EXPECT_FALSE(driver.AnyFailed());
    EXPECT_EQ(ReadFile(out.path + "/Disk_00.txt"),
              "This disk holds:\r\n" + src.path + "/f0.txt\r\n100% of it\r\n");
    EXPECT_TRUE(Exists(out.path + "/Disk_00.iso"));
    // Each round sets the burning title and then restores the plain one, so two rounds give two
    // pairs.
    EXPECT_EQ(host.titles, (std::vector<std::string>{kIsoTitle, "Mavrel", kIsoTitle, "Mavrel"}));
    EXPECT_EQ(host.title, "Mavrel");
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(CWriteDriverTest, WriteAllGoesOnPastAFailingBackEnd)
{
    MakePlan(3);
    // Disk 1's only file is gone, so its write fails. WriteAll still writes disk 2 and reports
    // disk 1 in a single message naming the missing file.
    std::filesystem::remove(src.path + "/f1.txt"); // deleted between packing and writing
    CWriteDriver driver(host, plan, tools);
    driver.WriteAll();
    EXPECT_TRUE(Exists(out.path + "/Disk_00.iso"));
    EXPECT_FALSE(Exists(out.path + "/Disk_01.iso"));
    EXPECT_TRUE(Exists(out.path + "/Disk_02.iso"));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find("Disk_01 was not written"), std::string::npos);
    EXPECT_NE(host.messages[0].find("f1.txt (is gone)"), std::string::npos);
    EXPECT_TRUE(driver.AnyFailed());
}

TEST_F(CWriteDriverTest, MissingOutputDirectoryStopsWriteAllAtOnce)
{
    MakePlan(3);
    // A missing output folder fails once for the whole run: one message, and nothing written.
    host.outputDirectory = out.path + "/missing/";
    CWriteDriver driver(host, plan, tools);
    driver.WriteAll();
    EXPECT_EQ(host.messages,
              std::vector<std::string>{
                  "The specified temporary directory does not exist: \n" + host.outputDirectory +
                  "\nPlease enter a directory, such as '/tmp/', which does exist."});
    EXPECT_TRUE(std::filesystem::is_empty(out.path));
    EXPECT_TRUE(driver.AnyFailed());
}

TEST_F(CWriteDriverTest, WriteSelectedNeedsASelection)
{
    MakePlan(1);
    CWriteDriver driver(host, plan, tools);
    driver.WriteSelected(std::nullopt);
    // Both no selection and index 1, which is past the end of a one-disk plan, give the same error
    // and write nothing.
    driver.WriteSelected(1);
    EXPECT_EQ(host.messages, (std::vector<std::string>{"Error: no compilation selected",
                                                       "Error: no compilation selected"}));
    EXPECT_TRUE(std::filesystem::is_empty(out.path));
}

TEST_F(CWriteDriverTest, BurnScriptThatSucceedsDeletesImageAndNote)
{
    MakePlan(1);
    host.choices.launchBurner = true;
    // On exit 0 the script's only argument is the image path, and the image and note are deleted
    // afterwards.
    FakeBurner("burnISO.sh", "exit 0");
    CWriteDriver driver(host, plan, tools);
    EXPECT_TRUE(driver.WriteDisk(0));
    EXPECT_EQ(ReadFile(record + "/burns"), "burnISO.sh\n" + out.path + "/Disk_00.iso\n");
    EXPECT_FALSE(Exists(out.path + "/Disk_00.iso"));
    EXPECT_FALSE(Exists(out.path + "/Disk_00.txt"));
    EXPECT_EQ(host.status, "Done! 1 disk written.");
    EXPECT_FALSE(driver.AnyFailed());
}

// The image is all the user has when the burn did not finish: it stays, and the user is told.
TEST_F(CWriteDriverTest, BurnScriptThatFailsKeepsImageAndNote)
{
    MakePlan(1);
    host.choices.launchBurner = true;
    // On exit 1 the image and note are kept. The message names the image, and its detail carries
    // what the script wrote to standard error.
    FakeBurner("burnISO.sh", "echo 'no disc in the recorder' >&2; exit 1");
    CWriteDriver driver(host, plan, tools);
    EXPECT_TRUE(driver.WriteDisk(0));
    EXPECT_TRUE(Exists(out.path + "/Disk_00.iso"));
    EXPECT_TRUE(Exists(out.path + "/Disk_00.txt"));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find(out.path + "/Disk_00.iso"), std::string::npos);
    EXPECT_NE(host.messageDetails.at(0).find("no disc in the recorder"), std::string::npos);
    EXPECT_TRUE(driver.AnyFailed());
    EXPECT_EQ(host.title, "Mavrel");
}

// The check looks for the script that will run, not always the ISO one.
TEST_F(CWriteDriverTest, MissingBurnScriptIsNamedAndStopsWriteAll)
{
    MakePlan(2);
    // This set of flags writes .irp images and runs burnIRP.sh, which is deleted here. Disk 0's
    // image and note are still left in the folder when WriteAll stops, and disk 1 is never
    // written.
    host.choices = OutputChoices{false, true, false, true, false, false, true};
    std::filesystem::remove(data.path + "/burnIRP.sh");
    // The text given in dataLookedIn appears as it stands in the message's last line.
    tools.dataLookedIn = data.path + " or /usr/share/mavrel";
    CWriteDriver driver(host, plan, tools);
    driver.WriteAll();
    EXPECT_EQ(host.messages,
              std::vector<std::string>{"Cannot find burnIRP.sh - did you move it?\nIf not contact "
                                       "support, and report the current directory:\n" +
                                       data.path + "\n(looked for in " + data.path +
                                       " or /usr/share/mavrel)"});
    EXPECT_TRUE(Exists(out.path + "/Disk_00.irp"));
    EXPECT_TRUE(Exists(out.path + "/Disk_00.txt"));
    EXPECT_FALSE(Exists(out.path + "/Disk_01.irp"));
    EXPECT_EQ(host.title, "Mavrel");
}

TEST_F(CWriteDriverTest, BuiltInBurnerGetsTheDiskNameAsLabelAndNoScriptRuns)
{
    MakePlan(3);
    // This set of flags uses the built-in burner. The ISO script is installed but must not run,
    // which the missing burns record proves.
    host.choices = OutputChoices{true, false, false, true, false, false, true};
    FakeBurner("burnISO.sh", "exit 0");
    CWriteDriver driver(host, plan, tools);
    EXPECT_TRUE(driver.WriteDisk(2));
    const std::string args = ReadFile(record + "/args");
    // The recorded arguments are separated by NUL bytes. The 16 covers "--label", "Disk_02" and
    // one NUL after each.
    EXPECT_NE(args.find(std::string("--label\0Disk_02\0", 16)), std::string::npos);
    // The burn list has one "disc path>source path" line per entry, with the note file added last.
    EXPECT_EQ(ReadFile(record + "/list.burn"),
              "f2.txt>" + src.path + "/f2.txt\nDisk_02.txt>" + out.path + "/Disk_02.txt\n");
    EXPECT_FALSE(Exists(record + "/burns"));
    EXPECT_TRUE(Exists(out.path + "/Disk_02.txt"));
    EXPECT_EQ(host.titles, (std::vector<std::string>{kInternalTitle, "Mavrel"}));
    EXPECT_EQ(host.status, "Done! 1 disk written.");
    EXPECT_FALSE(driver.AnyFailed());

    // This variable makes the built-in burner exit with status 1. WriteDisk still returns true,
    // but the disk counts as failed and the status quotes the exit.
    setenv("KORVEX_STANDIN_EXIT", "1", 1);
    EXPECT_TRUE(driver.WriteDisk(0));
    EXPECT_TRUE(driver.AnyFailed());
    EXPECT_EQ(
        host.status,
        "0 of 1 disk written; not written: Disk_00 (the built-in burner exited with status 1).");
}

// A window closed without burning, files left out: the end of Write All names every disk not
// fully written, and the disk list marks each one.
TEST_F(CWriteDriverTest, WriteAllEndsNamingEveryDiskNotFullyWritten)
{
    MakePlan(4);
    host.choices = OutputChoices{true, false, false, true, false, false, true};
    // Disk 1's burn window closes without burning, and disk 3 leaves 2 files out. Both are named
    // as not written in the status. Disk 3 is still marked written, with files left out, in the
    // disk list.
    setenv("KORVEX_STANDIN_END_Disk_01", "closed", 1);
    setenv("KORVEX_STANDIN_END_Disk_03", "leftout:2", 1);
    CWriteDriver driver(host, plan, tools);
    driver.WriteAll();
    unsetenv("KORVEX_STANDIN_END_Disk_01");
    unsetenv("KORVEX_STANDIN_END_Disk_03");
    EXPECT_EQ(host.status, "2 of 4 disks written; not written: Disk_01 (closed without burning), "
                           "Disk_03 (2 files could not be read).");
    EXPECT_EQ(host.diskMarks, (std::vector<std::string>{"written", "not written", "written",
                                                        "written, files left out"}));
    EXPECT_TRUE(driver.AnyFailed());
    ASSERT_EQ(driver.Outcomes().size(), 4u);
    EXPECT_EQ(driver.Outcomes()[0].written, out.path + "/Disk_00.iso");

    // With the variables unset, a fresh driver over the same plan writes all four disks.
    CWriteDriver again(host, plan, tools);
    again.WriteAll();
    EXPECT_EQ(host.status, "Done! 4 disks written.");
    EXPECT_FALSE(again.AnyFailed());
}

// Another run holds the folder: nothing is written, and the message names the folder.
TEST_F(CWriteDriverTest, AFolderAnotherRunHoldsIsRefused)
{
    MakePlan(2);
    // A second lock on the same folder holds it the way another run would. While it is held,
    // WriteAll and WriteDisk each refuse with their own message.
    COutputFolderLock other;
    std::string message;
    ASSERT_TRUE(other.Take(host.outputDirectory, message)) << message;
    CWriteDriver driver(host, plan, tools);
    driver.WriteAll();
    EXPECT_FALSE(driver.WriteDisk(0));
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_NE(host.messages[0].find("The output folder " + host.outputDirectory + " is in use"),
              std::string::npos)
        << host.messages[0];
    EXPECT_FALSE(Exists(out.path + "/Disk_00.txt"));
    EXPECT_FALSE(Exists(out.path + "/Disk_00.iso"));
    EXPECT_TRUE(driver.AnyFailed());
    // Once it lets go the folder is free again, and its lock file gone with it.
    other.Release();
    EXPECT_TRUE(driver.WriteDisk(0));
    EXPECT_TRUE(Exists(out.path + "/Disk_00.iso"));
    EXPECT_FALSE(Exists(out.path + "/.mavrel.lock"));
}

TEST_F(CWriteDriverTest, NoteNameTakenByAnotherFileRefusesTheDisk)
{
    MakePlan(1);
    // A source placed at "Disk_00.txt" on the disc takes the note's name. The disk is refused with
    // a message naming that source, and no image is made. WriteDisk still returns true.
    WriteFile(src.path + "/Disk_00.txt", "mine");
    plan[0].entries.push_back({src.path + "/Disk_00.txt", "Disk_00.txt"});
    CWriteDriver driver(host, plan, tools);
    EXPECT_TRUE(driver.WriteDisk(0));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find(src.path + "/Disk_00.txt"), std::string::npos);
    EXPECT_FALSE(Exists(out.path + "/Disk_00.iso"));
    EXPECT_TRUE(driver.AnyFailed());
}

// The folder holds the index of another set: its disks are replaced only when the user says so.
TEST_F(CWriteDriverTest, AFolderHoldingAnotherSetIsAskedAbout)
{
    MakePlan(2);
    // An index in the folder with a Set-Id other than the driver's. WriteAll asks first and,
    // without a yes, leaves the other set's image untouched and writes nothing.
    WriteFile(out.path + "/Set_Index.txt", "Mavrel set index 1\nSet-Id: "
                                           "0123456789abcdef0123456789abcdef\nPlanned: x\n");
    WriteFile(out.path + "/Disk_00.iso", "their disk");
    CWriteDriver driver(host, plan, tools);
    driver.SetIdentity({"fedcba9876543210fedcba9876543210", 1700000000});
    driver.WriteAll();
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0],
              "The output folder " + host.outputDirectory +
                  " holds disks of another set (0123456789abcdef0123456789abcdef): "
                  "Set_Index.txt, Disk_00.iso. Writing this set there replaces them. Write "
                  "anyway?");
    EXPECT_EQ(ReadFile(out.path + "/Disk_00.iso"), "their disk");
    EXPECT_FALSE(Exists(out.path + "/Disk_00.txt"));
    EXPECT_TRUE(driver.AnyFailed());

    host.answer = true;
    // With checksums on, this set writes its own index. The next WriteAll then finds its own
    // Set-Id in the folder and asks nothing.
    host.choices.addChecksums = true; // the set's own index replaces the other one
    CWriteDriver yes(host, plan, tools);
    yes.SetIdentity({"fedcba9876543210fedcba9876543210", 1700000000});
    yes.WriteAll();
    EXPECT_NE(ReadFile(out.path + "/Disk_00.iso"), "their disk");
    EXPECT_EQ(host.status, "Done! 2 disks written.");
    // Now the folder holds this set: writing it again asks nothing.
    host.questions.clear();
    yes.WriteAll();
    EXPECT_TRUE(host.questions.empty());
}

TEST(WriteEndText, NamesWhatWasNotWrittenAndWhereWhatWasWrittenWent)
{
    // WriteEndText takes the disk names, the outcomes in disk order, and the number of disks the
    // run was meant to cover.
    const std::vector<std::string> names{"Disk_00", "Disk_01", "Disk_02"};
    const SDiskOutcome written{DiskEnd::kWritten, "", "/o/Disk_00.iso"};
    EXPECT_EQ(WriteEndText(names, {written}, 1), "Done! 1 disk written.");
    // A disk written under a file name other than its own is reported with its path. Disk_00 at
    // its usual name is not mentioned.
    EXPECT_EQ(WriteEndText(names, {written, {DiskEnd::kWritten, "", "/o/Disk_01 (2).iso"}}, 2),
              "Done! 2 disks written. Disk_01 is in /o/Disk_01 (2).iso.");
    // A disk written with files left out is counted and named as not written, so only the third
    // disk counts: 1 of 3.
    EXPECT_EQ(
        WriteEndText(names,
                     {{DiskEnd::kNotWritten, "closed without burning", ""},
                      {DiskEnd::kWrittenLeftOut, "1 file could not be read", "/o/Disk_01.iso"},
                      {DiskEnd::kWritten, "", ""}},
                     3),
        "1 of 3 disks written; not written: Disk_00 (closed without burning), Disk_01 (1 "
        "file could not be read).");
    // Write All stopped early: the disks never tried count as not written.
    EXPECT_EQ(WriteEndText(names, {written}, 3), "1 of 3 disks written.");
}

} // namespace
