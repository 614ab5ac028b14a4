/*
 * Tests the disc-image builder through its public calls. Items from temporary files, folders and
 * test sources go into a CFileSystemImage, and CreateResultImage then gives a CFsiImageStream.
 * ReadAll reads that stream back so the tests can check sizes, bytes at known offsets, result
 * codes and error texts. All adds come before CreateResultImage; after it the image refuses
 * further adds and a second stream. Two test doubles, CEchoFile and CXorTrailer, record what the
 * builder hands a generated file and a trailing file, so the tests can check the order and count
 * of those calls.
 */
#include "platform/fsimage/CFileSystemImage.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CUnprivileged.h"
#include "tests/support/FileBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads from the stream's current position to its end in pieces of chunk bytes; a failed read
// stops early, and code, when given, receives the last result.
std::string ReadAll(CFsiImageStream& stream, uint32_t chunk, int32_t* code = nullptr)
{
    std::string out;
    std::vector<uint8_t> buffer(chunk);
    for (;;) {
        // got is reset each round, so a read that fails without storing a count appends nothing.
        uint32_t got = 0;
        const int32_t result = stream.Read(buffer.data(), chunk, &got);
        // Bytes from a read that also failed are still appended, so the caller keeps what arrived
        // up to the error.
        out.append(reinterpret_cast<const char*>(buffer.data()), got);
        if (result != kFsImageOk) {
            if (code) {
                *code = result;
            }
            return out;
        }
        // A successful read of zero bytes marks the end of the stream.
        if (got == 0) {
            break;
        }
    }
    if (code) {
        *code = kFsImageOk;
    }
    return out;
}

} // namespace

TEST(FsImageResult, EveryCodeIsAFailureWithItsOwnText)
{
    const int32_t codes[] = {
        kFsImageCancelled,        kFsImageInvalidArgument,    kFsImageInvalidName,
        kFsImagePathNotFound,     kFsImageNotADirectory,      kFsImageSourceNotFound,
        kFsImageSourceUnreadable, kFsImageSourceNotRegular,   kFsImageSourceChanged,
        kFsImageReadFailed,       kFsImageTooManyDirectories, kFsImageFileTooLarge,
        kFsImageTooLarge,         kFsImageSeekOutOfRange,     kFsImageOutOfMemory,
        kFsImageFrozen,           kFsImageNameExists};
    for (int32_t code : codes) {
        EXPECT_LT(code, 0);
        ASSERT_NE(FsImageResultText(code), nullptr) << std::hex << code;
    }
    // The first and last listed codes must equal these fixed values; other values, such as -1, map
    // to no text.
    EXPECT_EQ(kFsImageNameExists, static_cast<int32_t>(0xC0AAB112));
    EXPECT_EQ(kFsImageCancelled, static_cast<int32_t>(0xC0AAB100));
    EXPECT_EQ(FsImageResultText(static_cast<int32_t>(0xC0AA0002)), nullptr);
    EXPECT_EQ(FsImageResultText(-1), nullptr);
}

TEST(FsImageBuilder, FoldersAndNamesFollowTheDirectoryRules)
{
    CTempFolder temp;
    WriteFile(temp / "f", "x");
    CFileSystemImage image;
    CFsiDirectoryItem* root = image.GetRoot();
    // The first add succeeds and the same name again gives kFsImageNameExists; nested paths need
    // every parent present, so "X/Y" fails while "A/B" works.
    EXPECT_EQ(root->AddDirectory("A"), kFsImageOk);
    EXPECT_EQ(root->AddDirectory("A"), kFsImageNameExists);
    EXPECT_EQ(root->AddDirectory("A/B"), kFsImageOk);
    EXPECT_EQ(root->AddDirectory("X/Y"), kFsImagePathNotFound);
    // A ".." component and an empty path are refused as names rather than resolved.
    EXPECT_EQ(root->AddDirectory("A/../C"), kFsImageInvalidName);
    EXPECT_EQ(root->AddDirectory(""), kFsImageInvalidName);
    EXPECT_EQ(root->AddLocalFile("A/f", temp / "f"), kFsImageOk);
    EXPECT_EQ(root->AddLocalFile("A/f", temp / "f"), kFsImageNameExists);
    // A file blocks a folder of the same name, and a path through a file gives
    // kFsImageNotADirectory.
    EXPECT_EQ(root->AddDirectory("A/f"), kFsImageNameExists);
    EXPECT_EQ(root->AddDirectory("A/f/g"), kFsImageNotADirectory);
    EXPECT_EQ(root->AddLocalFile("A/missing", temp / "missing"), kFsImageSourceNotFound);
    EXPECT_NE(image.GetErrorText().find(temp / "missing"), std::string::npos);
    // temp.path is a folder, so it cannot be added as a regular file.
    EXPECT_EQ(root->AddLocalFile("dir", temp.path), kFsImageSourceNotRegular);
    EXPECT_EQ(root->AddTree(temp / "nothing-here", true), kFsImageSourceNotFound);
    // Only "A/f" went in. The three folders are the root, "A" and "A/B", so the root is counted
    // and the failed calls added nothing.
    EXPECT_EQ(image.GetFileCount(), 1);
    EXPECT_EQ(image.GetDirectoryCount(), 3);
}

TEST(FsImageBuilder, SettingsAndMediaDefaults)
{
    CFileSystemImage image;
    // 0 and one past kFsiFileSystemAll are both out of range, as is a negative block count.
    EXPECT_EQ(image.SetFileSystemsToCreate(0), kFsImageInvalidArgument);
    EXPECT_EQ(image.SetFileSystemsToCreate(kFsiFileSystemAll + 1), kFsImageInvalidArgument);
    EXPECT_EQ(image.SetFreeMediaBlocks(-1), kFsImageInvalidArgument);
    // The first and last type of each family, and the image recorders' BD-R DL.
    const struct
    {
        int32_t mediaType;
        int32_t fileSystems;
        int64_t blocks;
    } cases[] = {
        {kMediaCdRom, kFsiFileSystemIso9660 | kFsiFileSystemJoliet, 359846},
        {kMediaCdR, kFsiFileSystemIso9660 | kFsiFileSystemJoliet, 359846},
        {kMediaCdRw, kFsiFileSystemIso9660 | kFsiFileSystemJoliet, 359846},
        {kMediaDvdRom, kFsiFileSystemAll, 2295104},
        {kMediaDvdPlusRDualLayer, kFsiFileSystemAll, 4173824},
        {kMediaDvdDashRw, kFsiFileSystemAll, 2298496},
        {kMediaDvdDashRDualLayer, kFsiFileSystemAll, 4171712},
        {kMediaDvdPlusRwDualLayer, kFsiFileSystemAll, 4173824},
        {kMediaHdDvdRom, kFsiFileSystemUdf, 7307680},
        {kMediaHdDvdRam, kFsiFileSystemUdf, 7307680},
        {kMediaBdRom, kFsiFileSystemUdf, 12219392},
        {kMediaBdR, kFsiFileSystemUdf, 12219392},
        {kMediaBdRe, kFsiFileSystemUdf, 12219392},
        {kMediaBdRDualLayer, kFsiFileSystemUdf, 24438784},
    };
    for (const auto& c : cases) {
        // All cases run on one image, so each call must set both values, not only those that
        // differ from the previous case.
        EXPECT_EQ(image.ChooseImageDefaultsForMediaType(c.mediaType), kFsImageOk) << c.mediaType;
        EXPECT_EQ(image.GetFileSystemsToCreate(), c.fileSystems) << c.mediaType;
        EXPECT_EQ(image.GetFreeMediaBlocks(), c.blocks) << c.mediaType;
    }
    // kMediaUnknown, the value after the last listed type, and -1 are refused.
    for (int32_t unknown : {int32_t{kMediaUnknown}, kMediaBdRDualLayer + 1, -1}) {
        EXPECT_EQ(image.ChooseImageDefaultsForMediaType(unknown), kFsImageInvalidArgument);
    }
}

// The stream's size is known at once, every read is repeatable, and chunks that do not line up
// with sectors give the same bytes.
TEST(FsImageBuilder, StreamIsVirtualAndRepeatable)
{
    CTempFolder temp;
    MakeDirs(temp / "src/sub");
    WriteFile(temp / "src/one.txt", "one");
    WriteFile(temp / "src/sub/two.bin", std::string(70000, 'b'));
    WriteFile(temp / "src/empty", "");
    // Runs every value from 1 up to kFsiFileSystemAll as the file-system set.
    for (int32_t fs = 1; fs <= kFsiFileSystemAll; ++fs) {
        SCOPED_TRACE(fs);
        CFileSystemImage image;
        image.SetFileSystemsToCreate(fs);
        image.SetCreationTime(1700000000);
        ASSERT_EQ(image.GetRoot()->AddTree(temp / "src", true), kFsImageOk);
        std::unique_ptr<CFsiImageStream> stream;
        ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk);
        const uint64_t size = stream->GetSize();
        // The size is a whole number of 2048-byte sectors.
        EXPECT_EQ(size % 2048, 0u);
        // Reads of 16 sectors, then, after Seek(0), reads of 1000 bytes that cut sectors at
        // shifting points; both must give the same bytes.
        const std::string first = ReadAll(*stream, 2048 * 16);
        EXPECT_EQ(first.size(), size);
        ASSERT_EQ(stream->Seek(0), kFsImageOk);
        EXPECT_EQ(ReadAll(*stream, 1000), first);
        // The 70000-byte file appears as one unbroken run in the image.
        EXPECT_NE(first.find(std::string(70000, 'b')), std::string::npos);
        // One byte past the size is refused.
        EXPECT_EQ(stream->Seek(size + 1), kFsImageSeekOutOfRange);
        // CreateResultImage froze the image: later adds and a second stream are refused.
        EXPECT_EQ(image.GetRoot()->AddDirectory("late"), kFsImageFrozen);
        std::unique_ptr<CFsiImageStream> second;
        EXPECT_EQ(image.CreateResultImage(&second), kFsImageFrozen);
    }
}

TEST(FsImageBuilder, StreamOutlivesTheImage)
{
    CTempFolder temp;
    WriteFile(temp / "f.txt", "payload");
    std::unique_ptr<CFsiImageStream> stream;
    {
        // The image is destroyed at the end of this block; the stream must still read the file's
        // bytes afterwards.
        CFileSystemImage image;
        image.SetFileSystemsToCreate(kFsiFileSystemAll);
        ASSERT_EQ(image.GetRoot()->AddFile("f.txt", CFsiLocalFile::Open(temp / "f.txt")),
                  kFsImageOk);
        ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk);
    }
    EXPECT_NE(ReadAll(*stream, 65536).find("payload"), std::string::npos);
}

// A file that changed after it was added must fail the read and be named: a short or padded
// copy on a disc would look fine until someone needs it.
TEST(FsImageBuilder, ChangedSourceFailsTheReadAndNamesTheFile)
{
    // Each case names the change, applies it through the file's path, and gives the text expected
    // after the path in the stream's error.
    struct SCase
    {
        const char* what;
        void (*change)(const std::string& path);
        const char* said; // after the path, read by its path
    };
    // Each says once what changed, and only what did.
    const SCase cases[] = {
        {"grew", [](const std::string& p) { WriteFile(p, std::string(9000, 'y')); },
         ": A file changed after it was added to the image. (it held 5000 bytes, it now holds "
         "9000)"},
        {"shrank", [](const std::string& p) { WriteFile(p, "short"); },
         ": A file changed after it was added to the image. (it held 5000 bytes, it now holds 5)"},
        {"vanished", [](const std::string& p) { unlink(p.c_str()); },
         ": A file changed after it was added to the image. (it no longer exists)"},
        {"rewritten",
         [](const std::string& p) {
             // The content changes but the size stays 5000; the modification time moves 100
             // seconds ahead, and UTIME_OMIT leaves the access time as it was.
             WriteFile(p, std::string(5000, 'z'));
             const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 100, 0}};
             utimensat(AT_FDCWD, p.c_str(), later, 0);
         },
         ": A file changed after it was added to the image. (its size is the same, but it was "
         "modified)"},
        // rsync --inplace -t: new bytes, the same size, the old time put back.
        {"rewritten in place with size and time kept",
         [](const std::string& p) {
             // The old access and modification times are taken before the rewrite and put back
             // after it. Size and modification time then both match what was added, and the
             // builder must still report a change.
             struct stat st = {};
             stat(p.c_str(), &st);
             WriteFile(p, std::string(5000, 'z'));
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             utimensat(AT_FDCWD, p.c_str(), times, 0);
         },
         ": A file changed after it was added to the image. (its size is the same, but it was "
         "modified)"},
    };
    // By path: looked up by the builder, or by the caller that opened it (its fstat given).
    enum class EAdd
    {
        kPath,
        kOpenedPath,
        kStream
    };
    // Five changes, each with three ways of adding, make fifteen runs.
    for (const SCase& c : cases) {
        for (EAdd how : {EAdd::kPath, EAdd::kOpenedPath, EAdd::kStream}) {
            const bool byPath = how != EAdd::kStream;
            SCOPED_TRACE(std::string(c.what) + (how == EAdd::kPath         ? " (path)"
                                                : how == EAdd::kOpenedPath ? " (opened path)"
                                                                           : " (stream)"));
            CTempFolder temp;
            const std::string path = temp / "victim.dat";
            WriteFile(path, std::string(5000, 'x'));
            CFileSystemImage image;
            image.SetFileSystemsToCreate(kFsiFileSystemAll);
            if (how == EAdd::kPath) {
                ASSERT_EQ(image.GetRoot()->AddLocalFile("victim.dat", path), kFsImageOk);
            } else if (how == EAdd::kOpenedPath) {
                // kOpenedPath passes the caller's own fstat result with the path instead of
                // letting the builder stat it.
                struct stat st = {};
                const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_EQ(fstat(fd, &st), 0);
                close(fd);
                ASSERT_EQ(image.GetRoot()->AddLocalFile("victim.dat", path, st), kFsImageOk);
            } else {
                ASSERT_EQ(image.GetRoot()->AddFile("victim.dat", CFsiLocalFile::Open(path)),
                          kFsImageOk);
            }
            std::unique_ptr<CFsiImageStream> stream;
            ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk);
            // The change comes after the stream exists and before any byte is read.
            c.change(path);
            int32_t code = kFsImageOk;
            ReadAll(*stream, 2048 * 8, &code);
            if (!byPath && std::string(c.what) == "vanished") {
                // An open stream still reads the file it opened: the bytes are intact.
                EXPECT_EQ(code, kFsImageOk);
                continue;
            }
            EXPECT_EQ(code, kFsImageSourceChanged);
            EXPECT_NE(stream->GetErrorText().find(path), std::string::npos)
                << stream->GetErrorText();
            // The exact text is checked only for files added by path; for streams the path just
            // has to appear.
            if (byPath) {
                EXPECT_EQ(stream->GetErrorText(), path + c.said);
            }
        }
    }
}

TEST(FsImageBuilder, TreeLeavesOutWhatNoDiscCanHoldAndSaysSo)
{
    CTempFolder temp;
    MakeDirs(temp / "src/real");
    WriteFile(temp / "src/real/file", "data");
    // The source gets a pipe, a link to nowhere, a link to a folder and a link to a file.
    ASSERT_EQ(mkfifo((temp / "src/pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("nowhere", (temp / "src/broken").c_str()), 0);
    ASSERT_EQ(symlink("real", (temp / "src/loop").c_str()), 0);
    ASSERT_EQ(symlink("real/file", (temp / "src/alias").c_str()), 0);
    CFileSystemImage image;
    // false merges the folder's contents into the root rather than adding "src" itself.
    ASSERT_EQ(image.GetRoot()->AddTree(temp / "src", false), kFsImageOk);
    EXPECT_EQ(image.GetFileCount(), 2); // the file and the link to it
    std::string skipped;
    for (const std::string& item : image.GetSkippedItems()) {
        skipped += item + "\n";
    }
    EXPECT_NE(skipped.find("pipe"), std::string::npos) << skipped;
    EXPECT_NE(skipped.find("broken"), std::string::npos) << skipped;
    EXPECT_NE(skipped.find("loop"), std::string::npos) << skipped;
    // Exactly the pipe, the broken link and the folder link are listed; the file link is followed.
    EXPECT_EQ(image.GetSkippedItems().size(), 3u);
}

TEST(FsImageBuilder, TreeFailureAddsNothing)
{
    CTempFolder temp;
    MakeDirs(temp / "src/a");
    WriteFile(temp / "src/a/f", "x");
    WriteFile(temp / "src/top", "x");
    CFileSystemImage image;
    CFsiDirectoryItem* root = image.GetRoot();
    ASSERT_EQ(root->AddLocalFile("top", temp / "src/top"), kFsImageOk);
    // Merging the folder's contents into the root clashes on "top": nothing of it goes in.
    EXPECT_EQ(root->AddTree(temp / "src", false), kFsImageNameExists);
    // The count stays 1, so "a/f", met during the merge, was not kept either.
    EXPECT_EQ(image.GetFileCount(), 1);
    // With the base included the folder goes in as "src", so nothing clashes.
    EXPECT_EQ(root->AddTree(temp / "src", true), kFsImageOk);
    // The trailing slash still names "src", which now exists.
    EXPECT_EQ(root->AddTree(temp / "src/", true), kFsImageNameExists);

    // The flag is set before AddTree starts, so the call cancels and only the root folder remains.
    std::atomic<bool> cancel{true};
    CFileSystemImage cancelled;
    cancelled.SetCancelFlag(&cancel);
    EXPECT_EQ(cancelled.GetRoot()->AddTree(temp / "src", true), kFsImageCancelled);
    EXPECT_EQ(cancelled.GetFileCount(), 0);
    EXPECT_EQ(cancelled.GetDirectoryCount(), 1);
}

TEST(FsImageBuilder, UnreadableItemsAreRefusedWithTheirName)
{
    CUnprivileged unprivileged;
    // Root reads files whatever their mode, so the test is skipped when it cannot run
    // unprivileged.
    if (!unprivileged.Active()) {
        GTEST_SKIP() << "root could not step down to nobody";
    }
    CTempFolder temp;
    MakeDirs(temp / "src/locked");
    WriteFile(temp / "src/secret", "x");
    // Mode 0 makes the file unreadable; the tree add must stop with kFsImageSourceUnreadable and
    // name it.
    chmod((temp / "src/secret").c_str(), 0);
    CFileSystemImage image;
    EXPECT_EQ(image.GetRoot()->AddTree(temp / "src", true), kFsImageSourceUnreadable);
    EXPECT_NE(image.GetErrorText().find("secret"), std::string::npos);
    // The file is made readable again and the folder locked instead, so the second call checks a
    // folder by itself.
    chmod((temp / "src/secret").c_str(), 0644);
    chmod((temp / "src/locked").c_str(), 0);
    EXPECT_EQ(image.GetRoot()->AddTree(temp / "src", true), kFsImageSourceUnreadable);
    EXPECT_NE(image.GetErrorText().find("locked"), std::string::npos);
    // temp was declared after unprivileged and is destroyed first, while still unprivileged, so
    // the folder is opened again before that.
    chmod((temp / "src/locked").c_str(), 0755);
}

// The builder never refuses for size: the burn job compares the result with the free room.
TEST(FsImageBuilder, ImageOverTheFreeBlocksIsStillMade)
{
    CTempFolder temp;
    WriteFile(temp / "big", std::string(100000, 'z'));
    CFileSystemImage image;
    // Ten free blocks are 20480 bytes, while the file alone needs 49 sectors (100000 / 2048,
    // rounded up).
    image.SetFreeMediaBlocks(10);
    ASSERT_EQ(image.GetRoot()->AddLocalFile("big", temp / "big"), kFsImageOk);
    std::unique_ptr<CFsiImageStream> stream;
    ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk);
    EXPECT_GT(stream->GetSize(), 10u * 2048);
}

// Each file system stores the label as far as it can carry it.
TEST(FsImageBuilder, LabelIsMappedPerFileSystem)
{
    CFileSystemImage image;
    image.SetFileSystemsToCreate(kFsiFileSystemIso9660 | kFsiFileSystemJoliet);
    // The name mixes case, a space, two non-ASCII letters, '/' and ':'.
    image.SetVolumeName("Disk_00 grüße/ab:c");
    std::unique_ptr<CFsiImageStream> stream;
    ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk);
    const std::string bytes = ReadAll(*stream, 65536);
    // Sector 16 holds the ISO 9660 primary volume descriptor, whose 32-byte volume identifier
    // starts at byte 40. The name is upper-cased, and each character it cannot hold (space, ü, ß,
    // '/', ':') becomes one '_'. That gives 18 characters and 14 spaces of padding.
    EXPECT_EQ(bytes.substr(16 * 2048 + 40, 32), "DISK_00_GR__E_AB_C              ");
    // Sector 17 holds the Joliet descriptor at the same offset. Its 32 bytes carry 16 big-endian
    // UTF-16 units, so case, the space and the letters stay, '/' becomes '_', and ":c" does not
    // fit.
    const std::string joliet = bytes.substr(17 * 2048 + 40, 32);
    std::string expected;
    for (char16_t c : std::u16string(u"Disk_00 grüße_ab")) {
        expected.push_back(static_cast<char>(c >> 8));
        expected.push_back(static_cast<char>(c & 0xFF));
    }
    EXPECT_EQ(joliet, expected);

    // UDF's 32-byte volume identifier holds 30 Latin-1 characters in one byte each; a wide
    // character beyond them must not halve what is kept.
    CFileSystemImage udf;
    udf.SetFileSystemsToCreate(kFsiFileSystemUdf);
    udf.SetVolumeName("Ünïcødé label that is rather long \xf0\x9f\x98\x80");
    // The earlier stream is released when this one takes its place.
    ASSERT_EQ(udf.CreateResultImage(&stream), kFsImageOk);
    const std::string udfBytes = ReadAll(*stream, 65536);
    const std::string volumeId = udfBytes.substr(32 * 2048 + 24, 32);
    // The first byte, 8, marks one byte per character; the last byte, 31, is the used length: that
    // marker plus 30 characters.
    EXPECT_EQ(volumeId[0], 8);
    // The 30 kept characters end at "l", so the emoji lies beyond them, and the accented letters
    // are stored as single Latin-1 bytes.
    EXPECT_EQ(volumeId.substr(1, 30), "\xdcn\xef"
                                      "c\xf8"
                                      "d\xe9 label that is rather l");
    EXPECT_EQ(volumeId[31], 31);
}

namespace {

// A source that only claims a size; its bytes are never read here.
class CHugeSource : public IFsiFileSource
{
public:
    // ReadAt always fails, so this source only serves tests that never read the file's bytes.
    explicit CHugeSource(uint64_t bytes) : size(bytes) {}
    uint64_t GetSize() const override { return size; }
    int32_t ReadAt(uint64_t, uint8_t*, uint32_t) override { return kFsImageReadFailed; }
    std::string GetDescription() const override { return "huge source"; }

private:
    uint64_t size;
};

} // namespace

// Limits of the formats are reported with a code instead of a wrong image.
TEST(FsImageBuilder, LimitsOfTheFormatsAreReported)
{
    {
        CFileSystemImage image;
        // With the root these make 65537 folders, the number the error text must contain; UDF
        // alone accepts them.
        for (int i = 0; i < 65536; ++i) {
            ASSERT_EQ(image.GetRoot()->AddDirectory("d" + std::to_string(i)), kFsImageOk);
        }
        std::unique_ptr<CFsiImageStream> stream;
        image.SetFileSystemsToCreate(kFsiFileSystemIso9660 | kFsiFileSystemUdf);
        EXPECT_EQ(image.CreateResultImage(&stream), kFsImageTooManyDirectories);
        EXPECT_NE(image.GetErrorText().find("65537"), std::string::npos) << image.GetErrorText();
        image.SetFileSystemsToCreate(kFsiFileSystemUdf);
        EXPECT_EQ(image.CreateResultImage(&stream), kFsImageOk);
    }
    {
        // 300 GiB: ISO 9660 takes it in 75 extents, UDF 1.02 has room for 234 GiB per entry.
        CFileSystemImage image;
        ASSERT_EQ(image.GetRoot()->AddFile("huge", std::make_shared<CHugeSource>(300ull << 30)),
                  kFsImageOk);
        std::unique_ptr<CFsiImageStream> stream;
        image.SetFileSystemsToCreate(kFsiFileSystemAll);
        // UDF is in the set, so creation fails, and the error names the source by its description.
        EXPECT_EQ(image.CreateResultImage(&stream), kFsImageFileTooLarge);
        EXPECT_NE(image.GetErrorText().find("huge source"), std::string::npos);
        image.SetFileSystemsToCreate(kFsiFileSystemIso9660 | kFsiFileSystemJoliet);
        // ISO 9660 with Joliet accepts it; the stream's size is known without any byte of the
        // source being read.
        ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk);
        EXPECT_GT(stream->GetSize(), 300ull << 30);
    }
}

TEST(FsImageBuilder, UdfNamesThatCannotStayWholeAreListed)
{
    CTempFolder temp;
    MakeDirs(temp / "src");
    // With ".txt" these names are 255 and 254 bytes; UDF keeps 254, so the first is cut to equal
    // the second.
    WriteFile(temp / ("src/" + std::string(251, 'o') + ".txt"), "long");
    WriteFile(temp / ("src/" + std::string(250, 'o') + ".txt"), "fits");
    CFileSystemImage image;
    image.SetFileSystemsToCreate(kFsiFileSystemUdf);
    ASSERT_EQ(image.GetRoot()->AddTree(temp / "src", true), kFsImageOk);
    std::unique_ptr<CFsiImageStream> stream;
    ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk);
    // The cut name equals the one that fitted, so it is also numbered; one entry names it.
    ASSERT_EQ(image.GetRenamedItems().size(), 1u);
    EXPECT_NE(image.GetRenamedItems()[0].find(std::string(251, 'o')), std::string::npos);

    // A name that is not UTF-8 is shown as Latin-1: that is a rename too.
    WriteFile(temp / "src/caf\xe9.txt", "latin-1 bytes");
    CFileSystemImage again;
    again.SetFileSystemsToCreate(kFsiFileSystemUdf);
    ASSERT_EQ(again.GetRoot()->AddTree(temp / "src", true), kFsImageOk);
    ASSERT_EQ(again.CreateResultImage(&stream), kFsImageOk);
    // The list now holds this name and the cut one; the Latin-1 entry is expected first, with its
    // reason after the name.
    ASSERT_EQ(again.GetRenamedItems().size(), 2u);
    EXPECT_NE(again.GetRenamedItems()[0].find("caf\xe9.txt: the name is not UTF-8"),
              std::string::npos)
        << again.GetRenamedItems()[0];
}

// Files read from a folder tree are found again by their path when the image is read; a nested
// file that disappeared is named with its full path.
TEST(FsImageBuilder, TreeFileThatVanishedIsNamed)
{
    // Without the base the files sit under "a/b" in the image, yet the error must still give the
    // full source path under "src".
    for (bool includeBase : {true, false}) {
        SCOPED_TRACE(includeBase);
        CTempFolder temp;
        MakeDirs(temp / "src/a/b");
        WriteFile(temp / "src/a/b/keep.txt", "kept");
        WriteFile(temp / "src/a/b/gone.txt", "gone soon");
        CFileSystemImage image;
        image.SetFileSystemsToCreate(kFsiFileSystemUdf);
        ASSERT_EQ(image.GetRoot()->AddTree(temp / "src", includeBase), kFsImageOk);
        std::unique_ptr<CFsiImageStream> stream;
        ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk);
        // A first full read succeeds and holds the file, so the later failure comes from the
        // removal.
        ASSERT_NE(ReadAll(*stream, 4096).find("gone soon"), std::string::npos);
        unlink((temp / "src/a/b/gone.txt").c_str());
        // Seeking back makes the same stream read the file again.
        stream->Seek(0);
        int32_t code = kFsImageOk;
        ReadAll(*stream, 4096, &code);
        EXPECT_EQ(code, kFsImageSourceChanged);
        EXPECT_NE(stream->GetErrorText().find(temp / "src/a/b/gone.txt"), std::string::npos)
            << stream->GetErrorText();
    }
}

// Reads at any offset and in any chunk size give the bytes of a whole read from the start,
// for every file system, so a writer that retries or reads in odd pieces burns the same image.
TEST(FsImageBuilder, ReadsAtAnyOffsetGiveTheSameBytes)
{
    CTempFolder temp;
    MakeDirs(temp / "src/sub/deeper");
    MakeDirs(temp / "src/empty_dir");
    std::string pattern;
    // The bytes vary with i, so a piece taken from the wrong offset compares unequal.
    for (int i = 0; i < 9000; ++i) {
        pattern.push_back(static_cast<char>(i * 7 + i / 13));
    }
    WriteFile(temp / "src/sub/pattern.bin", pattern);
    // A file of exactly 4096 bytes, an empty file and forty tiny files cover sector edges,
    // zero-length data and many directory entries.
    WriteFile(temp / "src/sub/deeper/exact.bin", std::string(4096, 'e'));
    WriteFile(temp / "src/empty.txt", "");
    for (int i = 0; i < 40; ++i) {
        WriteFile(temp / ("src/sub/f" + std::to_string(i) + ".txt"), std::to_string(i));
    }
    // A fixed seed gives the same 300 offsets on every run.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        // The low 8 bits are dropped, since in this kind of generator the low bits repeat with
        // short periods.
        return (seed >> 8) % bound;
    };
    for (int32_t fs = 1; fs <= kFsiFileSystemAll; ++fs) {
        SCOPED_TRACE(fs);
        CFileSystemImage image;
        image.SetFileSystemsToCreate(fs);
        image.SetCreationTime(1700000000);
        ASSERT_EQ(image.GetRoot()->AddTree(temp / "src", true), kFsImageOk);
        // The same content also goes in through a stream source, so both kinds of source are read
        // at random offsets.
        ASSERT_EQ(image.GetRoot()->AddFile("streamed.bin",
                                           CFsiLocalFile::Open(temp / "src/sub/pattern.bin")),
                  kFsImageOk);
        std::unique_ptr<CFsiImageStream> stream;
        ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk);
        const std::string whole = ReadAll(*stream, 65536);
        ASSERT_EQ(whole.size(), stream->GetSize());
        std::vector<uint8_t> buffer(20000);
        for (int round = 0; round < 300; ++round) {
            // Offsets fall in [0, size) and lengths in [1, 20000]; near the end, got is cut to
            // what remains.
            const uint64_t offset = next(static_cast<uint32_t>(whole.size()));
            const uint32_t bytes = 1 + next(static_cast<uint32_t>(buffer.size()));
            ASSERT_EQ(stream->Seek(offset), kFsImageOk);
            uint32_t got = 0;
            ASSERT_EQ(stream->Read(buffer.data(), bytes, &got), kFsImageOk)
                << stream->GetErrorText();
            ASSERT_EQ(got, std::min<uint64_t>(bytes, whole.size() - offset));
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), got),
                      whole.substr(offset, got))
                << "offset " << offset << ", " << bytes << " bytes";
        }
        // Backwards, one odd-sized piece at a time.
        std::string backwards(whole.size(), '\0');
        // Pieces of 777 bytes run from the end back. The first read covers [size-777, size); the
        // last starts at 0 and holds size mod 777 bytes, or 777 when that is 0.
        for (uint64_t end = whole.size(); end > 0;) {
            const uint64_t start = end > 777 ? end - 777 : 0;
            ASSERT_EQ(stream->Seek(start), kFsImageOk);
            uint32_t got = 0;
            ASSERT_EQ(stream->Read(buffer.data(), static_cast<uint32_t>(end - start), &got),
                      kFsImageOk);
            ASSERT_EQ(got, end - start);
            backwards.replace(start, got, reinterpret_cast<const char*>(buffer.data()), got);
            end = start;
        }
        EXPECT_TRUE(backwards == whole);
    }
}

// An empty file has no bytes to read, and a pipe put in a file's place would block a plain
// open: both must still fail the read with the file named, never burn silently or hang.
TEST(FsImageBuilder, EmptyFileThatChangedAndPipeInPlaceAreNamed)
{
    struct SCase
    {
        const char* what;
        bool byPath;
        const char* victim;
        void (*change)(const std::string& path);
    };
    // Three empty-file cases, by path and by stream, and one that swaps data.bin for a FIFO.
    const SCase cases[] = {
        {"empty grew", true, "empty.txt", [](const std::string& p) { WriteFile(p, "late"); }},
        {"empty grew", false, "empty.txt", [](const std::string& p) { WriteFile(p, "late"); }},
        {"empty vanished", true, "empty.txt", [](const std::string& p) { unlink(p.c_str()); }},
        {"pipe in place", true, "data.bin",
         [](const std::string& p) {
             unlink(p.c_str());
             mkfifo(p.c_str(), 0644);
         }},
    };
    // If an open blocks, SIGALRM ends the process after 60 seconds, since its default action
    // terminates it.
    alarm(60); // a blocked open would otherwise hang the suite
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.byPath ? " (path)" : " (stream)"));
        CTempFolder temp;
        const std::string path = temp / c.victim;
        WriteFile(temp / "data.bin", std::string(3000, 'd'));
        WriteFile(temp / "empty.txt", "");
        CFileSystemImage image;
        image.SetFileSystemsToCreate(kFsiFileSystemAll);
        // Both files are added every time, so the unchanged one must read fine next to the changed
        // one.
        for (const char* name : {"data.bin", "empty.txt"}) {
            if (c.byPath) {
                ASSERT_EQ(image.GetRoot()->AddLocalFile(name, temp / name), kFsImageOk);
            } else {
                ASSERT_EQ(image.GetRoot()->AddFile(name, CFsiLocalFile::Open(temp / name)),
                          kFsImageOk);
            }
        }
        std::unique_ptr<CFsiImageStream> stream;
        ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk);
        int32_t code = kFsImageOk;
        ReadAll(*stream, 4096, &code);
        // The first full read must succeed, so the failure in the second can come only from the
        // change.
        ASSERT_EQ(code, kFsImageOk) << stream->GetErrorText();
        c.change(path);
        // Seek(0) makes the stream read every file again.
        ASSERT_EQ(stream->Seek(0), kFsImageOk);
        ReadAll(*stream, 4096, &code);
        EXPECT_EQ(code, kFsImageSourceChanged);
        EXPECT_NE(stream->GetErrorText().find(path), std::string::npos) << stream->GetErrorText();
    }

    // Opening a pipe as a file's stream must refuse it at once, not wait for a writer.
    CTempFolder temp;
    ASSERT_EQ(mkfifo((temp / "pipe").c_str(), 0644), 0);
    int32_t code = kFsImageOk;
    // With the code pointer given, Open returns nullptr and stores kFsImageSourceNotRegular.
    EXPECT_EQ(CFsiLocalFile::Open(temp / "pipe", &code), nullptr);
    EXPECT_EQ(code, kFsImageSourceNotRegular);
    // Cancels the pending alarm once every case has returned.
    alarm(0);
}

namespace {

// Stands in for a checksum list: its bytes are the other files' bytes, in the order they
// passed, so the test sees what passed and when.
class CEchoFile : public IFsiGeneratedFile
{
public:
    // Keeps the list and takes the sum of the files' sizes as its own size, so its data is exactly
    // their bytes in a row.
    uint64_t Plan(const std::vector<SFsiFileInfo>& files) override
    {
        planned = files;
        uint64_t size = 0;
        for (const SFsiFileInfo& file : files) {
            size += file.size;
        }
        return size;
    }
    // A pass of file 0 at offset 0 starts the buffer afresh, so reading the image again rebuilds
    // the bytes instead of appending a second copy; passedOrder keeps every call.
    void Pass(size_t index, uint64_t offset, const uint8_t* data, uint32_t bytes) override
    {
        passedOrder.push_back(index);
        if (offset == 0 && index == 0) {
            passed.clear();
        }
        passed.append(reinterpret_cast<const char*>(data), bytes);
    }
    // Copies from what has passed, so its bytes are right only when every file passed before this
    // part is read.
    int32_t ReadAt(uint64_t offset, uint8_t* buffer, uint32_t bytes, std::string*) override
    {
        std::memcpy(buffer, passed.data() + offset, bytes);
        return kFsImageOk;
    }

    std::vector<SFsiFileInfo> planned;
    std::vector<size_t> passedOrder;
    std::string passed;
};

} // namespace

// The generated file sorts among its folder's names, but its data lies after every other
// file's, so it can be made from them as they pass.
TEST(FsImageGeneratedFile, ItsDataComesLastAndIsMadeFromTheOthers)
{
    for (const int32_t fileSystems :
         {kFsiFileSystemUdf, kFsiFileSystemIso9660 | kFsiFileSystemJoliet}) {
        SCOPED_TRACE(fileSystems);
        CTempFolder dir;
        // "a" holds 3000 'A' bytes and "z" 5000 'Z' bytes.
        const std::string a = dir.Path("a");
        const std::string z = dir.Path("z");
        std::ofstream(a, std::ios::binary) << std::string(3000, 'A');
        std::ofstream(z, std::ios::binary) << std::string(5000, 'Z');
        CFileSystemImage image;
        image.SetFileSystemsToCreate(fileSystems);
        image.SetCreationTime(1797327078);
        ASSERT_EQ(image.GetRoot()->AddLocalFile("a.txt", a), kFsImageOk);
        ASSERT_EQ(image.GetRoot()->AddDirectory("sub"), kFsImageOk);
        ASSERT_EQ(image.GetRoot()->AddLocalFile("sub/z.txt", z), kFsImageOk);
        auto echo = std::make_shared<CEchoFile>();
        ASSERT_EQ(image.GetRoot()->AddGeneratedFile("m.sums", echo), kFsImageOk);
        // An image takes one generated file, so a second one is refused.
        EXPECT_NE(image.GetRoot()->AddGeneratedFile("n.sums", echo), kFsImageOk); // one only
        std::unique_ptr<CFsiImageStream> stream;
        ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk);
        // Only the two added files are planned, and the generated file leaves itself out.
        ASSERT_EQ(echo->planned.size(), 2u);
        EXPECT_EQ(echo->planned[0].discPath, "a.txt");
        EXPECT_EQ(echo->planned[1].discPath, "sub/z.txt");

        // Each pass starts from Seek(0), so the builder hands the files over again.
        for (int pass = 0; pass < 2; ++pass) { // read again from the start: the same bytes
            ASSERT_EQ(stream->Seek(0), kFsImageOk);
            int32_t code = kFsImageOk;
            const std::string bytes = ReadAll(*stream, 4096, &code);
            ASSERT_EQ(code, kFsImageOk) << stream->GetErrorText();
            const std::string both = std::string(3000, 'A') + std::string(5000, 'Z');
            // The last place the 8000 combined bytes appear is the generated file's data.
            const size_t at = bytes.rfind(both);
            ASSERT_NE(at, std::string::npos);
            // Last of all the data, after the two files' own sectors.
            EXPECT_GT(at, bytes.find(std::string(5000, 'Z')));
            EXPECT_EQ(at % kFsiSectorBytes, 0u);
        }
    }
}

// The generated file is told each name as Linux reads it back: UDF before Rock Ridge before
// Joliet, and ISO 9660 alone by its Rock Ridge names or its own bytes.
TEST(FsImageGeneratedFile, ItIsToldTheNamesTheReaderSees)
{
    // \xff is not valid UTF-8, and '*' is replaced in the Joliet name.
    const std::string name = "a\xff*.txt";
    const struct
    {
        int32_t fileSystems;
        bool rockRidge;
        std::string seen;
    } kCases[] = {
        {kFsiFileSystemIso9660 | kFsiFileSystemJoliet, true, name},
        {kFsiFileSystemIso9660 | kFsiFileSystemJoliet, false, "a\xc3\xbf_.txt"},
        {kFsiFileSystemIso9660, true, name},
        {kFsiFileSystemAll, true, "a\xc3\xbf*.txt"},
    };
    // With Rock Ridge the raw bytes are seen. Without it the Joliet name is seen, with \xff read
    // as U+00FF, written in UTF-8, and '*' turned into '_'. With UDF present, its name wins: \xff
    // also becomes U+00FF, but '*' stays.
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.fileSystems) + (c.rockRidge ? " rr" : ""));
        CFileSystemImage image;
        image.SetFileSystemsToCreate(c.fileSystems);
        image.SetRockRidge(c.rockRidge);
        // A one-byte CHugeSource, never read.
        ASSERT_EQ(image.GetRoot()->AddFile(name, std::make_shared<CHugeSource>(1)), kFsImageOk);
        auto echo = std::make_shared<CEchoFile>();
        ASSERT_EQ(image.GetRoot()->AddGeneratedFile("m.sums", echo), kFsImageOk);
        std::unique_ptr<CFsiImageStream> stream;
        ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk);
        ASSERT_EQ(echo->planned.size(), 1u);
        EXPECT_EQ(echo->planned[0].discPath, c.seen);
    }
}

// The generated file (the disc's checksum list) names each file as the reader's tree holds
// it: cut to the file system's length and numbered after a clash, folders too.
TEST(FsImageGeneratedFile, ItNamesFilesAsTheDiscHoldsThem)
{
    // The euro sign is three UTF-8 bytes and lies past U+00FF.
    const std::string euro = "\xe2\x82\xac";
    struct SCase
    {
        int32_t fileSystems;
        std::vector<std::string> added;
        std::vector<std::string> planned;
    };
    // UDF keeps the euro and 126 'a'. It cuts 255 'p' to 254. 254 'p' plus "q" becomes the same
    // 254 'p', clashes, and turns into 252 'p' plus "_1". "latin\xe9" is read as Latin-1 and shown
    // in UTF-8, and the folder "d" keeps 254 'e'. Joliet stops names at 103 characters, keeping 99
    // 'b' with ".txt"; "star*q?.txt" maps to "star_q_.txt", clashes with that added name, and one
    // of the two is numbered before the extension.
    const std::vector<SCase> cases = {
        {kFsiFileSystemUdf,
         {euro + std::string(200, 'a'), std::string(255, 'p'), std::string(254, 'p') + "q",
          "latin\xe9", "d/" + std::string(300, 'e')},
         // 127 UTF-16 units once a character is past U+00FF; 254 bytes else. In byte order.
         {"d/" + std::string(254, 'e'), "latin\xc3\xa9", std::string(254, 'p'),
          std::string(252, 'p') + "_1", euro + std::string(126, 'a')}},
        {kFsiFileSystemIso9660 | kFsiFileSystemJoliet,
         {std::string(120, 'b') + ".txt", std::string(120, 'D') + "/in", "star*q?.txt",
          "star_q_.txt"},
         {std::string(103, 'D') + "/in", std::string(99, 'b') + ".txt", "star_q_.txt",
          "star_q__1.txt"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.fileSystems);
        CTempFolder dir;
        const std::string source = dir.Path("x");
        std::ofstream(source, std::ios::binary) << "x";
        CFileSystemImage image;
        image.SetFileSystemsToCreate(c.fileSystems);
        image.SetRockRidge(false); // the Joliet tree is then the one read back
        for (const std::string& path : c.added) {
            if (const size_t slash = path.find('/'); slash != std::string::npos) {
                // The parent folder is made before the file is added into it.
                image.GetRoot()->AddDirectory(path.substr(0, slash));
            }
            ASSERT_EQ(image.GetRoot()->AddLocalFile(path, source), kFsImageOk) << path;
        }
        auto echo = std::make_shared<CEchoFile>();
        ASSERT_EQ(image.GetRoot()->AddGeneratedFile("m.sums", echo), kFsImageOk);
        std::unique_ptr<CFsiImageStream> stream;
        ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk);
        std::vector<std::string> planned;
        for (const SFsiFileInfo& file : echo->planned) {
            planned.push_back(file.discPath);
        }
        EXPECT_EQ(planned, c.planned);
    }
}

// Same length, new bytes: what reaches the disc (and its checksum) would be neither version.
TEST(FsImageGeneratedFile, AFileModifiedAfterItWasAddedFailsByName)
{
    CTempFolder dir;
    const std::string a = dir.Path("a");
    std::ofstream(a, std::ios::binary) << std::string(3000, 'A');
    CFileSystemImage image;
    ASSERT_EQ(image.GetRoot()->AddLocalFile("a.txt", a), kFsImageOk);
    std::unique_ptr<CFsiImageStream> stream;
    ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk);
    // Same 3000-byte length, new content.
    std::ofstream(a, std::ios::binary) << std::string(3000, 'B');
    // The modification time moves 100 seconds ahead; UTIME_OMIT keeps the access time.
    const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), later, 0), 0);
    int32_t code = kFsImageOk;
    ReadAll(*stream, 65536, &code);
    EXPECT_EQ(code, kFsImageSourceChanged);
    EXPECT_NE(stream->GetErrorText().find(a), std::string::npos) << stream->GetErrorText();
}

namespace {

// Stands in for recovery data: a tenth of the other sectors, each sector the XOR of every
// sector it was handed, and a count per sector so that one handed twice or never shows.
class CXorTrailer : public IFsiTrailingFile
{
public:
    // Plans one sector per ten others plus one: 95 other sectors give 10.
    uint64_t PlanSectors(uint64_t otherSectors) override
    {
        planned = otherSectors / 10 + 1;
        return planned;
    }
    // Records the image's sector count and its own first sector, and clears counts and parity for
    // a new pass.
    int32_t Start(uint64_t imageSectors, uint64_t firstSector, std::string*) override
    {
        total = imageSectors;
        first = firstSector;
        seen.assign(imageSectors, 0);
        parity.assign(kFsiSectorBytes, 0);
        return kFsImageOk;
    }
    int32_t AddSectors(uint64_t firstSector, const uint8_t* data, size_t count,
                       std::string*) override
    {
        // A sector number at or past the image's end is refused; each handed sector's bytes are
        // XORed into one parity sector.
        for (size_t s = 0; s < count; ++s) {
            if (firstSector + s >= total) {
                return kFsImageInvalidArgument;
            }
            ++seen[firstSector + s];
            for (uint32_t i = 0; i < kFsiSectorBytes; ++i) {
                parity[i] ^= data[s * kFsiSectorBytes + i];
            }
        }
        return kFsImageOk;
    }
    int32_t ReadAt(uint64_t offset, uint8_t* buffer, uint32_t bytes, std::string* why) override
    {
        // Every other sector must have come before the first byte of the file.
        for (uint64_t s = 0; s < total && offset == 0; ++s) {
            if ((s < first || s >= first + planned) && seen[s] != 1) {
                *why = "sector " + std::to_string(s) + " handed " + std::to_string(seen[s]);
                return kFsImageInvalidArgument;
            }
        }
        // Every sector of the file repeats the same parity bytes.
        for (uint32_t i = 0; i < bytes; ++i) {
            buffer[i] = parity[(offset + i) % kFsiSectorBytes];
        }
        return kFsImageOk;
    }

    // planned is rewritten by each PlanSectors call, the test's own call included.
    uint64_t planned = 0;
    uint64_t total = 0;
    uint64_t first = 0;
    std::vector<int> seen;
    std::vector<uint8_t> parity;
};

} // namespace

// The trailing file is sized from the other sectors, lies after the generated file with only
// the closing structures behind it, and gets every other sector once before its first byte,
// whatever the read size; the generated list leaves it out.
TEST(FsImageTrailingFile, ItIsLastAndMadeFromEveryOtherSector)
{
    // UDF alone, all three, and ISO 9660 with Joliet.
    for (const int32_t fileSystems :
         {kFsiFileSystemUdf, kFsiFileSystemIso9660 | kFsiFileSystemJoliet | kFsiFileSystemUdf,
          kFsiFileSystemIso9660 | kFsiFileSystemJoliet}) {
        // 3000-byte reads cut across sectors; 65536-byte reads span many.
        for (const uint32_t chunk : {3000u, 65536u}) {
            SCOPED_TRACE(std::to_string(fileSystems) + " " + std::to_string(chunk));
            CTempFolder dir;
            std::ofstream(dir.Path("a"), std::ios::binary) << std::string(30000, 'A');
            std::ofstream(dir.Path("z"), std::ios::binary) << std::string(5000, 'Z');
            CFileSystemImage image;
            image.SetFileSystemsToCreate(fileSystems);
            image.SetCreationTime(1797327078);
            ASSERT_EQ(image.GetRoot()->AddLocalFile("a.txt", dir.Path("a")), kFsImageOk);
            ASSERT_EQ(image.GetRoot()->AddDirectory("sub"), kFsImageOk);
            ASSERT_EQ(image.GetRoot()->AddLocalFile("sub/z.txt", dir.Path("z")), kFsImageOk);
            auto echo = std::make_shared<CEchoFile>();
            auto trailer = std::make_shared<CXorTrailer>();
            // The trailing file is added before the generated one, yet its data must come after
            // the list's.
            ASSERT_EQ(image.GetRoot()->AddTrailingFile("D.recovery", trailer), kFsImageOk);
            // A second trailing file is refused.
            EXPECT_NE(image.GetRoot()->AddTrailingFile("E.recovery", trailer), kFsImageOk);
            ASSERT_EQ(image.GetRoot()->AddGeneratedFile("m.sums", echo), kFsImageOk);
            std::unique_ptr<CFsiImageStream> stream;
            ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk);
            // The list still holds just the two files, so it leaves out both the trailing file and
            // itself.
            ASSERT_EQ(echo->planned.size(), 2u);

            const uint64_t total = stream->GetSize() / kFsiSectorBytes;
            ASSERT_EQ(trailer->total, total);
            // With UDF one closing sector follows the trailing file; without it, none.
            const uint64_t tail = (fileSystems & kFsiFileSystemUdf) != 0 ? 1 : 0;
            const uint64_t own = total - tail - trailer->first;
            // The file's own sectors must be what PlanSectors gives for all the others: if total -
            // own is 95, own must be 10.
            EXPECT_EQ(own, trailer->PlanSectors(total - own));

            int32_t code = kFsImageOk;
            const std::string bytes = ReadAll(*stream, chunk, &code);
            ASSERT_EQ(code, kFsImageOk) << stream->GetErrorText();
            ASSERT_EQ(bytes.size(), total * kFsiSectorBytes);
            std::vector<uint8_t> parity(kFsiSectorBytes, 0);
            // XORs every sector outside the trailing run, checking that each was handed once.
            for (uint64_t s = 0; s < total; ++s) {
                if (s >= trailer->first && s < trailer->first + own) {
                    continue;
                }
                EXPECT_EQ(trailer->seen[s], 1) << "sector " << s;
                for (uint32_t i = 0; i < kFsiSectorBytes; ++i) {
                    parity[i] ^= static_cast<uint8_t>(bytes[s * kFsiSectorBytes + i]);
                }
            }
            const std::string run =
                bytes.substr(trailer->first * kFsiSectorBytes, own * kFsiSectorBytes);
            // Each of the trailing file's sectors must equal that parity.
            for (uint64_t s = 0; s < own; ++s) {
                ASSERT_EQ(0, std::memcmp(run.data() + s * kFsiSectorBytes, parity.data(),
                                         kFsiSectorBytes));
            }
            // The checksum list's data lies just before the trailing file's.
            const std::string list = std::string(30000, 'A') + std::string(5000, 'Z');
            const size_t listAt = bytes.rfind(list);
            ASSERT_NE(listAt, std::string::npos);
            // The list's sectors, rounded up, must end where the trailing file starts; with
            // 2048-byte sectors its 35000 bytes take 18.
            EXPECT_EQ((listAt / kFsiSectorBytes) +
                          (list.size() + kFsiSectorBytes - 1) / kFsiSectorBytes,
                      trailer->first);

            // Read again from the start: the same bytes, nothing handed twice.
            ASSERT_EQ(stream->Seek(0), kFsImageOk);
            // A second pass gives the same bytes, and the trailer's check at offset 0 passes
            // again.
            EXPECT_EQ(ReadAll(*stream, chunk, &code), bytes);
            EXPECT_EQ(code, kFsImageOk) << stream->GetErrorText();
        }
    }
}
