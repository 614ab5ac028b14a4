/*
 * Tests CIniProfile. Section and key names match without regard to case, while each line keeps its
 * original spelling, order and spacing. Comments and other sections are kept. A new key goes at
 * the end of its section before any blank line, and a new section goes at the end of the file.
 * Saved lines end in LF even when the file was read with CRLF. Saving through a link keeps the
 * link. Load refuses pipes, devices and files above kMaxProfileBytes, giving a reason. A missing
 * file fails with an empty reason. GetInt reads a leading whole number and falls back to the
 * default only when the key is absent.
 */
#include "platform/common/CIniProfile.h"
#include "platform/common/TextFormat.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace {

// Names are fixed and live in the system temp folder, so each test removes its files at the end.
std::string TempFile(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / ("mavrel-ini-" + name)).string();
}

// Binary mode keeps any \r, so the tests see the exact line endings.
std::string Read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

TEST(IniProfile, KeysWithBlanksAreWrittenAsIsAndUnknownLinesSurvive)
{
    const std::string path = TempFile("keep.ini");
    {
        std::ofstream(path) << "; kept comment\r\n[Other]\r\nx = 1\r\n[setup]\r\nMax Disk "
                               "Size=700\r\nMine=yes\r\n\r\n[Tail]\r\ny=2\r\n";
    }
    CIniProfile profile;
    ASSERT_TRUE(profile.Load(path));
    // "Setup" finds the [setup] section and "max disk size" finds the Max Disk Size key.
    EXPECT_EQ(profile.GetInt("Setup", "max disk size", 4481), 700) << "names ignore case";
    EXPECT_EQ(profile.GetInt("Setup", "Missing", 4481), 4481);
    profile.SetInt("Setup", "Max Disk Size", 8150);
    // The new key lands after Mine=yes but before the blank line that closes the section.
    profile.SetString("Setup", "Output Directory", "/home/u/Desktop/");
    profile.SetString("New", "k", "v");
    ASSERT_TRUE(profile.Save(path));
    // CRLF becomes LF, while "x = 1" keeps its spaces and [setup] keeps its lower case.
    EXPECT_EQ(Read(path), "; kept comment\n[Other]\nx = 1\n[setup]\nMax Disk Size=8150\nMine=yes\n"
                          "Output Directory=/home/u/Desktop/\n\n[Tail]\ny=2\n[New]\nk=v\n");
    std::filesystem::remove(path);
}

TEST(IniProfile, AProfileKeptAsALinkStaysALink)
{
    const std::string target = TempFile("target.ini");
    const std::string link = TempFile("link.ini");
    // Removes a link left from an earlier run, since create_symlink fails if the name already
    // exists.
    std::filesystem::remove(link);
    std::ofstream(target) << "[Setup]\nMax Disk Size=700\n";
    std::filesystem::create_symlink(target, link);
    CIniProfile profile;
    ASSERT_TRUE(profile.Load(link));
    profile.SetInt("Setup", "Max Disk Size", 8150);
    ASSERT_TRUE(profile.Save(link));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Read(target), "[Setup]\nMax Disk Size=8150\n");
    std::filesystem::remove(link);
    std::filesystem::remove(target);
}

TEST(IniProfile, WholeNumbersReadLikeTheClassicProfileCall)
{
    const std::string path = TempFile("numbers.ini");
    std::ofstream(path) << "[S]\na=-12\nb=7abc\nc=abc\nd=\ne=99999999999\n";
    CIniProfile profile;
    profile.Load(path);
    EXPECT_EQ(profile.GetInt("S", "a", 5), -12);
    // "7abc" reads as 7, "abc" reads as 0, an empty value gives 0 rather than the default, and a
    // value out of int range gives 0.
    EXPECT_EQ(profile.GetInt("S", "b", 5), 7);
    EXPECT_EQ(profile.GetInt("S", "c", 5), 0);
    EXPECT_EQ(profile.GetInt("S", "d", 5), 0);
    EXPECT_EQ(profile.GetInt("S", "e", 5), 0);
    std::filesystem::remove(path);
}

TEST(TextFormat, LongTextsAreNotCut)
{
    const std::string longPath(5000, 'x');
    // %10.0f of 1.0 pads to nine spaces and then 1, and the 5000-character string comes through
    // whole.
    EXPECT_EQ(StrFormat("%s\t%10.0f K", longPath.c_str(), 1.0), longPath + "\t         1 K");
}

namespace {

// A profile that is a device, a pipe or huge would be read forever or fill memory: refused.
TEST(IniProfile, PipesDevicesAndHugeFilesAreRefusedWithAReason)
{
    const std::string pipe = TempFile("pipe");
    std::filesystem::remove(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string huge = TempFile("huge");
    std::ofstream(huge).close();
    // One byte over the limit is enough to be refused.
    std::filesystem::resize_file(huge, CIniProfile::kMaxProfileBytes + 1);
    struct SCase
    {
        std::string path;
        std::string reason;
    };
    for (const SCase& c :
         {SCase{"/dev/zero", "not a regular file"}, SCase{pipe, "not a regular file"},
          SCase{huge, "larger than 16 MB"}, SCase{TempFile("missing"), ""}}) {
        SCOPED_TRACE(c.path);
        CIniProfile profile;
        std::string refused;
        EXPECT_FALSE(profile.Load(c.path, &refused));
        EXPECT_EQ(refused, c.reason);
        // A refused profile stays empty, so no key can be read from it afterwards.
        EXPECT_FALSE(profile.GetString("Settings", "Max Disk Size"));
    }
    std::filesystem::remove(pipe);
    std::filesystem::remove(huge);
}

} // namespace
