// discimage's refusals: each names what it refuses, shows names escaped, and leaves no image.
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The arguments are taken by value, so putting the program path in front does not change the
// caller's vector.
SRunResult Discimage(std::vector<std::string> args)
{
    args.insert(args.begin(), DISCIMAGE_PATH);
    return RunProgram(args);
}

// Every case exits 1, says `named` on standard error without a raw control character, and
// leaves only the sources in the folder.
TEST(DiscimageRefusals, NameWhatTheyRefuseAndLeaveNothing)
{
    // Each case gets a folder with one readable file beside the item that must be refused. The
    // fifo's name and the dangling symlink's name carry control characters.
    CTempFolder temp;
    MakeDirs(temp / "fifo");
    WriteFile(temp / "fifo/ok.txt", "fine");
    ASSERT_EQ(mkfifo((temp / "fifo/pipe\x1b]0;owned\x07\xc2\x9b").c_str(), 0600), 0);
    MakeDirs(temp / "link");
    WriteFile(temp / "link/ok.txt", "fine");
    ASSERT_EQ(symlink("/nowhere", (temp / "link/gone\x1b[2J").c_str()), 0);
    WriteFile(temp / "ok.txt", "fine");
    WriteFile(temp / "empty.burn", "");
    // The second line has no source after ">", so discimage has nothing to read for Disk_00.sha256
    // and must name it.
    WriteFile(temp / "sums.burn", "ok.txt>" + (temp / "ok.txt") + "\nDisk_00.sha256>\n");
    struct SCase
    {
        std::vector<std::string> args;
        std::string named;
    };
    // The expected texts give the names with their control characters written out as escapes, so a
    // match shows both that the item was named and that it was escaped.
    const std::vector<SCase> cases = {
        {{temp / "fifo"}, "pipe\\e]0;owned\\x07\\u009b"},
        {{temp / "link"}, "gone\\e[2J: broken link"},
        {{"--list", temp / "empty.burn"},
         temp / "empty.burn" + ": Nothing to burn: the list is empty"},
        {{"--list", temp / "sums.burn"}, "Disk_00.sha256"},
    };
    for (const SCase& c : cases) {
        // --out always comes first, followed by the case's sources or list.
        std::vector<std::string> args = {"--out", temp / "x.iso"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const SRunResult run = Discimage(args);
        EXPECT_EQ(run.exitCode, 1) << c.named << "\n" << run.errors;
        EXPECT_NE(run.errors.find(c.named), std::string::npos) << run.errors;
        // Neither ESC nor BEL may reach standard error raw.
        EXPECT_EQ(run.errors.find_first_of("\x1b\x07"), std::string::npos) << run.errors;
        // The two-byte sequence in the fifo's name may not appear raw either.
        EXPECT_EQ(run.errors.find("\xc2\x9b"), std::string::npos) << run.errors;
        // Names() lists the folder in sorted order; an x.iso or any temporary file left behind
        // would show up here.
        EXPECT_EQ(temp.Names(),
                  (std::vector<std::string>{"empty.burn", "fifo", "link", "ok.txt", "sums.burn"}))
            << c.named;
    }
}

// A name the file system cuts is noted, escaped like every other name.
TEST(DiscimageRefusals, NotesAreEscaped)
{
    CTempFolder temp;
    // The prefix is 15 bytes and is padded with 'a' to 255 bytes. The run is still expected to
    // succeed, and to say in a "note:" that the name was shortened.
    const std::string name = "bell\x07 and \x1b[31m" + std::string(255 - 15, 'a');
    WriteFile(temp / ("src/" + name), "x");
    const SRunResult run = Discimage({"--fs", "udf", "--out", temp / "x.iso", temp / "src"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_NE(run.errors.find("note: "), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("bell\\x07 and \\e[31m"), std::string::npos) << run.errors;
    // The note carries the name only in its escaped form.
    EXPECT_EQ(run.errors.find_first_of("\x1b\x07"), std::string::npos) << run.errors;
}

// A full disk is reported against the target the user named, and no piece of it stays.
TEST(DiscimageRefusals, FullDiskNamesTheTarget)
{
    CTempFolder temp;
    MakeDirs(temp / "small");
    // Mounting needs privileges, so the test is skipped where mount fails. The 2 MB tmpfs cannot
    // hold a 3 MB source.
    if (mount("tmpfs", (temp / "small").c_str(), "tmpfs", 0, "size=2m") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    WriteFile(temp / "src/big.bin", std::string(3 << 20, 'b'));
    const std::string target = temp / "small/disc.iso";
    const SRunResult run = Discimage({"--out", target, temp / "src"});
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    // Standard error must be exactly this one line, naming the --out path rather than any
    // temporary file.
    EXPECT_EQ(run.errors, "discimage: " + target + ": No space left on device\n");
    std::vector<std::string> left;
    // Lists what is left on the small file system, skipping "." and "..".
    if (DIR* dir = opendir((temp / "small").c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") {
                left.push_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    // gtest streams the message only when the check fails, so front() is reached only when left
    // holds a name.
    EXPECT_TRUE(left.empty()) << left.front();
    // Unmounts so that CTempFolder can remove the folder.
    umount((temp / "small").c_str());
}

} // namespace
