// The burn items: sizes in blocks plus the allowance, names, kept streams, and folder scans
// that always end.

#include "burner/job/BurnItems.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(BurnItems, FileSizeRoundsUpToOneMoreBlockThanTheWholeOnes)
{
    CTempFolder dir;
    itemAllowanceBytes = 128;
    const struct
    {
        size_t length;
        uint64_t expected;
    } cases[] = {
        {0, 0}, {1, 2048 + 128}, {2047, 2048 + 128}, {2048, 4096 + 128}, {2049, 4096 + 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        WriteFile(dir / "f", std::string(c.length, 'x'));
        EXPECT_EQ(CFileObject(dir / "f").GetSize(), c.expected);
    }
    // The allowance is read at every call.
    itemAllowanceBytes = 3256;
    EXPECT_EQ(CFileObject(dir / "f").GetSize(), 4096u + 3256);
    itemAllowanceBytes = 128;
    // A file that is gone counts nothing, and so does a folder named as a file.
    unlink((dir / "f").c_str());
    EXPECT_EQ(CFileObject(dir / "f").GetSize(), 0u);
    MakeDirs(dir / "d");
    EXPECT_EQ(CFileObject("d", dir / "d").GetSize(), 0u);
}

TEST(BurnItems, NamesAndStreams)
{
    CTempFolder dir;
    EXPECT_EQ(CFileObject("Photos/a.jpg", dir / "a.jpg").GetName(), "Photos/a.jpg");
    EXPECT_EQ(CFileObject(dir / "a.jpg").GetName(), dir / "a.jpg");
    EXPECT_EQ(CFileObject("", dir / "a.jpg").GetName(), dir / "a.jpg");

    CFileObject file("a", dir / "a");
    EXPECT_EQ(file.GetStream(), nullptr); // missing, and tried again next time
    WriteFile(dir / "a", "abc");
    const auto stream = file.GetStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(file.GetStream(), stream);
    EXPECT_EQ(stream->GetSize(), 3u);
}

TEST(BurnItems, FolderSizeIsTheSumOfItsFilesAtEveryCall)
{
    CTempFolder dir;
    itemAllowanceBytes = 128;
    MakeDirs(dir / "top/sub/deeper");
    MakeDirs(dir / "top/empty");
    WriteFile(dir / "top/a", std::string(10, 'a'));
    WriteFile(dir / "top/sub/b", std::string(5000, 'b'));
    WriteFile(dir / "top/sub/deeper/zero", "");
    CDirObject folder(dir / "top");
    EXPECT_EQ(folder.GetName(), dir / "top");
    EXPECT_EQ(folder.GetSubFolders().size(), 2u);
    EXPECT_EQ(folder.GetSize(), (2048u + 128) + (6144u + 128));
    unlink((dir / "top/a").c_str());
    EXPECT_EQ(folder.GetSize(), 6144u + 128);

    MakeDirs(dir / "zeros");
    WriteFile(dir / "zeros/z", "");
    EXPECT_EQ(CDirObject(dir / "zeros").GetSize(), 0u);
    EXPECT_EQ(CDirObject(dir / "missing").GetSize(), 0u);
}

TEST(BurnItems, ALinkBackToAnAncestorIsNotFollowed)
{
    CTempFolder dir;
    MakeDirs(dir / "top/sub");
    WriteFile(dir / "top/sub/f", "x");
    ASSERT_EQ(symlink((dir / "top").c_str(), (dir / "top/sub/loop").c_str()), 0);
    ASSERT_EQ(symlink((dir / "top/sub/f").c_str(), (dir / "top/link-to-file").c_str()), 0);
    CDirObject folder(dir / "top");
    ASSERT_EQ(folder.GetSubFolders().size(), 1u);
    EXPECT_TRUE(folder.GetSubFolders()[0]->GetSubFolders().empty());
    // A link to a file counts as that file.
    EXPECT_EQ(folder.GetSize(), 2 * (2048u + itemAllowanceBytes.load()));
}

} // namespace
