// The recovery file as the burn makes it: its sectors are what filling the finished image in
// place writes, whatever size the stream is read in; a burn that stops early ends cleanly.

#include "burner/job/CChecksumList.h"
#include "burner/job/CRecoveryFile.h"
#include "platform/fsimage/CFileSystemImage.h"
#include "platform/recovery/RecoveryCode.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::string StreamAll(CFsiImageStream& stream, uint32_t chunk, int32_t* code)
{
    std::string image;
    std::vector<uint8_t> buffer(chunk);
    uint32_t got = 0;
    do {
        *code = stream.Read(buffer.data(), chunk, &got);
        image.append(reinterpret_cast<const char*>(buffer.data()), got);
    } while (*code == kFsImageOk && got > 0);
    return image;
}

} // namespace

TEST(RecoveryFile, ItsSectorsAreWhatFillingTheImageWrites)
{
    CTempFolder dir;
    std::mt19937 rng(3);
    std::string bytes(900000, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng());
    }
    WriteFile(dir / "src/a.bin", bytes);
    WriteFile(dir / "src/b.txt", "b");
    for (const int32_t fileSystems :
         {kFsiFileSystemUdf, kFsiFileSystemIso9660 | kFsiFileSystemJoliet}) {
        for (const uint32_t chunk : {10000u, 1u << 20}) {
            SCOPED_TRACE(std::to_string(fileSystems) + " " + std::to_string(chunk));
            CFileSystemImage image;
            image.SetFileSystemsToCreate(fileSystems);
            ASSERT_EQ(image.GetRoot()->AddTree(dir / "src", true), kFsImageOk);
            ASSERT_EQ(image.GetRoot()->AddGeneratedFile("Disk_00.sha256",
                                                        std::make_shared<CChecksumList>()),
                      kFsImageOk);
            ASSERT_EQ(image.GetRoot()->AddTrailingFile("Disk_00.recovery",
                                                       std::make_shared<CRecoveryFile>(20)),
                      kFsImageOk);
            std::unique_ptr<CFsiImageStream> stream;
            ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk);
            int32_t code = kFsImageOk;
            const std::string made = StreamAll(*stream, chunk, &code);
            ASSERT_EQ(code, kFsImageOk) << stream->GetErrorText();

            // The run ends where the closing anchor (UDF) or the image ends.
            const uint64_t total = made.size() / kRecoverySectorBytes;
            const uint64_t tail = (fileSystems & kFsiFileSystemUdf) != 0 ? 1 : 0;
            uint64_t own = 0;
            while (own < total && RecoverySectors(total - own, 20) != own) {
                ++own;
            }
            ASSERT_LT(own, total);
            const uint64_t first = total - tail - own;
            std::string zeroed = made;
            std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(first * kRecoverySectorBytes),
                        own * kRecoverySectorBytes, '\0');
            WriteFile(dir / "filled.iso", zeroed);
            std::string error;
            ASSERT_EQ(FillRecoveryInImage(dir / "filled.iso", first, 20, error), 0) << error;
            EXPECT_TRUE(ReadFile(dir / "filled.iso") == made);
        }
    }
}

TEST(RecoveryFile, ABurnThatStopsEarlyEndsCleanly)
{
    std::vector<uint8_t> sectors(size_t{16} * kRecoverySectorBytes, 7);
    {
        // Dropped with sectors still queued: nothing waits for them.
        CRecoveryFile file(10);
        std::string why;
        ASSERT_EQ(file.Start(5000, 4500, &why), kFsImageOk) << why;
        for (uint64_t at = 0; at < 4000; at += 16) {
            ASSERT_EQ(file.AddSectors(at, sectors.data(), 16, &why), kFsImageOk) << why;
        }
    }
    CRecoveryFile file(10);
    std::string why;
    ASSERT_EQ(file.Start(5000, 4500, &why), kFsImageOk) << why;
    ASSERT_EQ(file.AddSectors(0, sectors.data(), 16, &why), kFsImageOk) << why;
    // Read before every other sector came: refused, with the code's reason.
    uint8_t buffer[2048];
    EXPECT_NE(file.ReadAt(0, buffer, sizeof buffer, &why), kFsImageOk);
    EXPECT_FALSE(why.empty());
    // A sector of its own run is refused too (reported at once or at the next call).
    std::string again;
    int32_t code = file.AddSectors(4500, sectors.data(), 1, &again);
    if (code == kFsImageOk) {
        code = file.ReadAt(0, buffer, sizeof buffer, &again);
    }
    EXPECT_NE(code, kFsImageOk);
}
