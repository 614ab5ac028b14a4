// The disc readers on real discs: a folder, images made by xorrisofs and by our own builder.
#include "platform/discread/DiscReader.h"
#include "platform/fsimage/CFileSystemImage.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Names a disc must carry whole, and a file that spans several reads.
const std::map<std::string, std::string>& Contents()
{
    // Built once on first call: names with a space, a backslash, a newline, a byte that is not
    // UTF-8, and an empty file in a nested folder.
    static const std::map<std::string, std::string> kContents = [] {
        std::map<std::string, std::string> files = {
            {"a b.txt", "alpha"}, {"sub/x\\y", "beta"},     {"line\nfeed", "gamma"},
            {"caf\xe9", "delta"}, {"sub/deeper/empty", ""},
        };
        // << binds tighter than |, so the size is (5 << 20) | 17 = 5242897 bytes: five full 1 MiB
        // reads in ReadAll, a 17-byte one, then an empty one.
        std::string large(size_t{5} << 20 | 17, '\0');
        for (size_t i = 0; i < large.size(); ++i) {
            // i >> 11 steps every 2048 bytes, so neighbouring sectors hold different bytes and a
            // read from the wrong sector shows.
            large[i] = static_cast<char>(i * 7 + (i >> 11));
        }
        files["large.bin"] = large;
        return files;
    }();
    return kContents;
}

// Reads `path` whole in 1 MiB reads until one gives 0 bytes; an open or read error comes back as
// its text in angle brackets, so a comparison fails and shows why.
std::string ReadAll(IDiscReader& disc, const std::string& path)
{
    std::string error;
    bool missing = false;
    std::unique_ptr<IDiscFileReader> file = disc.Open(path, error, missing);
    if (!file) {
        return "<" + error + ">";
    }
    std::string bytes;
    std::string block(1 << 20, '\0');
    for (;;) {
        size_t got = 0;
        if (!file->Read(reinterpret_cast<uint8_t*>(block.data()), block.size(), got, error)) {
            return "<" + error + ">";
        }
        // Zero bytes marks the end; an empty file gives an empty string on the first read.
        if (got == 0) {
            return bytes;
        }
        bytes.append(block, 0, got);
    }
}

// Writes an image of `folder`'s contents with our own builder.
void BuildImage(const std::string& folder, int32_t fileSystems, const std::string& target,
                bool rockRidge = true)
{
    CFileSystemImage image;
    ASSERT_EQ(image.SetFileSystemsToCreate(fileSystems), kFsImageOk);
    ASSERT_EQ(image.SetRockRidge(rockRidge), kFsImageOk);
    ASSERT_EQ(image.GetRoot()->AddTree(folder, false), kFsImageOk) << image.GetErrorText();
    std::unique_ptr<CFsiImageStream> stream;
    ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk) << image.GetErrorText();
    std::string bytes(stream->GetSize(), '\0');
    uint32_t got = 0;
    ASSERT_EQ(stream->Read(reinterpret_cast<uint8_t*>(bytes.data()),
                           static_cast<uint32_t>(bytes.size()), &got),
              kFsImageOk);
    // A short read would leave zeros at the end of the image, so the full count is required.
    ASSERT_EQ(got, bytes.size());
    WriteFile(target, bytes);
}

class DiscReaderTest : public ::testing::Test
{
protected:
    // Each test starts with every entry of Contents() written under temp/disc.
    void SetUp() override
    {
        for (const auto& [path, bytes] : Contents()) {
            WriteFile(temp / ("disc/" + path), bytes);
        }
    }

    // Every file listed once with its size, each read back whole; a path not there is missing.
    static void ExpectWholeDisc(IDiscReader& disc, const std::map<std::string, std::string>& want)
    {
        std::vector<SDiscFile> files;
        std::string error;
        ASSERT_TRUE(disc.ListFiles(files, error)) << error;
        // Keyed by path, so the count check below fails when a file is missing or an extra one is
        // listed.
        std::map<std::string, uint64_t> listed;
        for (const SDiscFile& file : files) {
            listed[file.path] = file.size;
        }
        EXPECT_EQ(listed.size(), want.size());
        std::map<std::string, uint64_t> wantRoot;
        for (const auto& [path, bytes] : want) {
            EXPECT_EQ(ReadAll(disc, path), bytes) << path;
            uint64_t size = 0;
            EXPECT_TRUE(disc.FileSize(path, size)) << path;
            EXPECT_EQ(size, bytes.size()) << path;
            // Only paths without a folder part belong to the root list; expected and listed names
            // are both put in Unicode form, so either form the image holds matches.
            if (path.find('/') == std::string::npos) {
                wantRoot[DiscUnicodeForm(path)] = bytes.size();
            }
        }
        // The root's files alone, as a disc's own lists are looked for (an image may name
        // them in their Unicode form).
        ASSERT_TRUE(disc.ListRootFiles(files, error)) << error;
        std::map<std::string, uint64_t> root;
        for (const SDiscFile& file : files) {
            root[DiscUnicodeForm(file.path)] = file.size;
        }
        EXPECT_EQ(root, wantRoot);
        uint64_t size = 1;
        // A folder has no file size, nor does a path that is not there.
        EXPECT_FALSE(disc.FileSize("sub", size));
        EXPECT_FALSE(disc.FileSize("sub/none", size));
        bool missing = false;
        // An absent path must fail to open and set `missing`, unlike the refused paths of
        // FolderOpensNothingOutsideItself.
        EXPECT_EQ(disc.Open("sub/none", error, missing), nullptr);
        EXPECT_TRUE(missing);
    }

    CTempFolder temp;
};

TEST_F(DiscReaderTest, Folder)
{
    std::string error;
    std::unique_ptr<IDiscReader> disc = OpenDisc(temp / "disc", error);
    ASSERT_TRUE(disc) << error;
    EXPECT_EQ(disc->GetKind(), "folder");
    ExpectWholeDisc(*disc, Contents());
}

TEST_F(DiscReaderTest, FolderOpensNothingOutsideItself)
{
    WriteFile(temp / "secret", "outside");
    // An absolute link and a relative one both lead from inside the disc folder to the same
    // outside file.
    ASSERT_EQ(symlink((temp / "secret").c_str(), (temp / "disc/link").c_str()), 0);
    ASSERT_EQ(symlink("../../secret", (temp / "disc/sub/up").c_str()), 0);
    std::string error;
    std::unique_ptr<IDiscReader> disc = OpenDisc(temp / "disc", error);
    ASSERT_TRUE(disc) << error;
    // Parent steps, absolute paths, links and even a ./ prefix are refused; `missing` starts true
    // and must be cleared, as these are refusals, not absent files.
    for (const std::string& path :
         std::vector<std::string>{"../secret", "/etc/hostname", temp / "secret", "link", "sub/up",
                                  "sub/../../secret", "./a b.txt"}) {
        bool missing = true;
        EXPECT_EQ(disc->Open(path, error, missing), nullptr) << path;
        EXPECT_FALSE(missing) << path;
    }
    // Links are not files of the disc: the listing names none.
    std::vector<SDiscFile> files;
    ASSERT_TRUE(disc->ListFiles(files, error));
    EXPECT_EQ(files.size(), Contents().size());
}

TEST_F(DiscReaderTest, RockRidgeImageFromXorrisofs)
{
    if (!HaveProgram("xorrisofs")) {
        GTEST_SKIP() << "no xorrisofs";
    }
    // -J adds a Joliet tree beside Rock Ridge; the kind still reports Rock Ridge.
    const SRunResult made = RunProgram({"xorrisofs", "-J", "-o", temp / "rr.iso", temp / "disc"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    std::string error;
    std::unique_ptr<IDiscReader> disc = OpenDisc(temp / "rr.iso", error);
    ASSERT_TRUE(disc) << error;
    EXPECT_EQ(disc->GetKind(), "ISO 9660 image (Rock Ridge)");
    ExpectWholeDisc(*disc, Contents());
}

TEST_F(DiscReaderTest, BridgeImageIsReadThroughUdf)
{
    // kFsiFileSystemAll writes UDF and ISO trees together; the kind shows the reader takes the UDF
    // one.
    BuildImage(temp / "disc", kFsiFileSystemAll, temp / "bridge.iso");
    std::string error;
    std::unique_ptr<IDiscReader> disc = OpenDisc(temp / "bridge.iso", error);
    ASSERT_TRUE(disc) << error;
    EXPECT_EQ(disc->GetKind(), "UDF image");
    // "caf\xe9" is listed in its Unicode form and found by the bytes a list holds.
    ExpectWholeDisc(*disc, Contents());
}

TEST_F(DiscReaderTest, BuildersRockRidgeGivesWholeNames)
{
    std::map<std::string, std::string> want = Contents();
    // Each content names its path's length: 146 + 4 = 150 and 251 + 4 = 255 bytes.
    want[std::string(146, 'L') + ".txt"] = "150";
    want["sub/" + std::string(251, 'o') + ".txt"] = "255";
    // Rewrites an existing name with new content, which the image must then hold.
    want["line\nfeed"] = "lf";
    for (const auto& [path, bytes] : want) {
        WriteFile(temp / ("disc/" + path), bytes);
    }
    BuildImage(temp / "disc", kFsiFileSystemIso9660 | kFsiFileSystemJoliet, temp / "rr.iso");
    std::string error;
    std::unique_ptr<IDiscReader> disc = OpenDisc(temp / "rr.iso", error);
    ASSERT_TRUE(disc) << error;
    EXPECT_EQ(disc->GetKind(), "ISO 9660 image (Rock Ridge)");
    ExpectWholeDisc(*disc, want);
}

TEST_F(DiscReaderTest, JolietImageWithoutRockRidge)
{
    // Without Rock Ridge only two files are checked: the large one across several reads and the
    // non-UTF-8 name, opened by its own bytes.
    BuildImage(temp / "disc", kFsiFileSystemIso9660 | kFsiFileSystemJoliet, temp / "joliet.iso",
               false);
    std::string error;
    std::unique_ptr<IDiscReader> disc = OpenDisc(temp / "joliet.iso", error);
    ASSERT_TRUE(disc) << error;
    EXPECT_EQ(disc->GetKind(), "ISO 9660 image (Joliet)");
    EXPECT_EQ(ReadAll(*disc, "large.bin"), Contents().at("large.bin"));
    EXPECT_EQ(ReadAll(*disc, "caf\xe9"), "delta");
}

TEST_F(DiscReaderTest, RefusesWhatIsNoDisc)
{
    // 100000 bytes reach past sector 16 at 2048 bytes a sector, so the file is long enough to hold
    // descriptors and is refused for what it holds.
    WriteFile(temp / "plain.txt", std::string(100000, 'x'));
    std::string error;
    EXPECT_EQ(OpenDisc(temp / "plain.txt", error), nullptr);
    EXPECT_NE(error.find("no UDF or ISO 9660"), std::string::npos) << error;
    EXPECT_EQ(OpenDisc(temp / "none", error), nullptr);
    // A path that does not exist gives the system's text for that error.
    EXPECT_EQ(error, "No such file or directory");
}

TEST(DiscUnicodeForm, OnlyBytesThatAreNotUtf8Change)
{
    // Each byte not part of valid UTF-8 is taken as Latin-1: 0xe9 becomes c3 a9, a lone 0xc3
    // becomes c3 83, and the three surrogate bytes are converted one by one.
    EXPECT_EQ(DiscUnicodeForm("caf\xe9"), "caf\xc3\xa9");
    EXPECT_EQ(DiscUnicodeForm("caf\xc3\xa9"), "caf\xc3\xa9");
    EXPECT_EQ(DiscUnicodeForm("\xc3"), "\xc3\x83");                         // a cut sequence
    EXPECT_EQ(DiscUnicodeForm("\xed\xa0\x80"), "\xc3\xad\xc2\xa0\xc2\x80"); // a surrogate
}

} // namespace
