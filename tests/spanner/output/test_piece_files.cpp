// Pieces of files larger than a disk: their names, their bytes as work files, and the index.
#include "spanner/archive/SetFiles.h"
#include "spanner/output/PieceFiles.h"
#include "spanner/packing/SplitLarge.h"
#include "tests/support/CTempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// PieceName appends ".partN-of-M" to the path as it stands. WholeOfPiece reverses it: each case
// pairs a path with the whole it reads as, or with an empty string when the name is not read as a
// piece (a zero index, an index past the count, a padded number, a trailing space, a missing
// number or no piece suffix).
TEST(PieceNames, OnlyOurOwnNamesReadAsPieces)
{
    // The folder and the space in "d/a b" pass through untouched; only the suffix is added.
    EXPECT_EQ(PieceName("d/a b", 2, 13), "d/a b.part2-of-13");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"d/a b.part2-of-13", "d/a b"},
        {"x.part1-of-1", "x"},
        {"x.part0-of-2", ""},  // pieces count from 1
        {"x.part3-of-2", ""},  // past the last
        {"x.part01-of-2", ""}, // not as written
        {"x.part1-of-2 ", ""},
        {"x.part-of-2", ""},
        {"x.txt", ""},
    };
    for (const auto& [path, whole] : cases) {
        // The path is streamed on failure so a failing case names itself.
        EXPECT_EQ(WholeOfPiece(path), whole) << path;
    }
}

// A piece is the range of its file, holes kept as holes, so a sparse file's pieces take no
// more room than its data.
TEST(PieceFiles, CopiesTheRangeAndKeepsHoles)
{
    CTempFolder dir;
    const std::string source = dir.Path("sparse");
    // A 64 MiB sparse source with data only at two places: "head" at offset 0 and "middle" at 40
    // MiB. The rest is holes.
    constexpr int64_t kLength = int64_t{64} << 20;
    {
        const int fd = open(source.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate sets the length without writing blocks, which is what leaves the holes.
        ASSERT_EQ(ftruncate(fd, kLength), 0);
        ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(pwrite(fd, "middle", 6, 40 << 20), 6);
        close(fd);
    }
    DiskLayout layout;
    std::vector<DiskEntry>& entries = layout.entries;
    entries.resize(2);
    entries[0] = DiskEntry{source, "v/sparse.part2-of-2", kLength, 0, false};
    // The piece starts 2 bytes before "middle" and runs to the end of the file. Offset 41943038,
    // length 67108864 − 41943038 = 25165826. So its first 8 bytes are two zero bytes from the
    // hole, then "middle".
    layout.SetPiece(0, (40 << 20) - 2, kLength - ((40 << 20) - 2));
    // A second entry with no piece, so the test can see that Make leaves plain entries as they
    // were.
    entries[1] = DiskEntry{dir.Path("other"), "other", 0, 0, false};
    std::string pieceFile;
    {
        CPieceFiles pieces;
        std::string error;
        // Make copies each piece's range into a work file under the given folder and points the
        // entry at that file. After that the entry is an ordinary file: PieceOf gives null, and
        // scanLength becomes the piece's length.
        ASSERT_TRUE(pieces.Make(dir.path + "/", layout, error)) << error;
        pieceFile = entries[0].sourcePath;
        EXPECT_NE(pieceFile, source);
        EXPECT_EQ(layout.PieceOf(0), nullptr);
        EXPECT_EQ(entries[0].scanLength, kLength - ((40 << 20) - 2));
        EXPECT_EQ(entries[1].sourcePath, dir.Path("other"));
        struct stat info = {};
        ASSERT_EQ(stat(pieceFile.c_str(), &info), 0);
        EXPECT_EQ(info.st_size, entries[0].scanLength);
        // st_blocks counts 512-byte units. Under 4 MiB allocated for a piece of about 24 MiB shows
        // the hole was not written out as zeros.
        EXPECT_LT(info.st_blocks * 512, int64_t{4} << 20) << "the piece's holes stayed holes";
        std::ifstream in(pieceFile, std::ios::binary);
        std::string start(8, '\0');
        in.read(start.data(), 8);
        EXPECT_EQ(start, std::string("\0\0middle", 8));
    }
    // The work file belongs to pieces and is deleted when pieces goes out of scope at the closing
    // brace above.
    EXPECT_NE(access(pieceFile.c_str(), F_OK), 0) << "the piece goes with its disk";

    // A source shorter than planned makes no piece.
    entries[0] = DiskEntry{source, "p.part1-of-2", kLength * 2, 0, false};
    // The planned piece starts at kLength, exactly at the end of the 64 MiB source, so Make must
    // fail with an error mentioning "shorter".
    layout.SetPiece(0, kLength, kLength);
    CPieceFiles pieces;
    std::string error;
    EXPECT_FALSE(pieces.Make(dir.path + "/", layout, error));
    EXPECT_NE(error.find("shorter"), std::string::npos) << error;
    // The failed Make leaves no work file behind: only the source remains in the folder.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"sparse"}));
}

// Split before packing, placed, then named by their file: the index has the whole file once,
// with every piece in order where its first piece stands.
TEST(SplitLarge, PiecesBecomeEntriesOfTheirFileAndIndexLines)
{
    SourceItem item{"/s/", "/s/v", {}, 0};
    // Each record's size includes kFileAllowanceBytes on top of the content, so big holds 25 bytes
    // and small holds 3.
    item.files.push_back(FileRecord{"/s/v/big", 25 + kFileAllowanceBytes, 7, 1500000000});
    item.files.push_back(FileRecord{"/s/v/small", 3 + kFileAllowanceBytes, 7, 2000000000});
    std::vector<SourceItem> sources{item};
    CSplitLarge splitter;
    // With a piece size of 10, the 25 bytes of big become three pieces of 10, 10 and 5. The pieces
    // land in a new source appended after the original and marked as pieces. The small file stays
    // where it was.
    ASSERT_EQ(splitter.Split(sources, 10), 1u);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_TRUE(sources[1].pieces);
    ASSERT_EQ(sources[1].files.size(), 3u);
    EXPECT_EQ(sources[1].files[2].path, "/s/v/big.part3-of-3");
    // Placed out of order on two disks.
    DiskPlan plan(2);
    plan[0].entries = {EntryOf(sources[1].files[1], "v/big.part2-of-3"),
                       EntryOf(sources[0].files[0], "v/small")};
    plan[1].entries = {EntryOf(sources[1].files[0], "v/big.part1-of-3"),
                       EntryOf(sources[1].files[2], "v/big.part3-of-3")};
    // ResolvePieces points each piece entry back at its whole file and records the piece's range.
    // part3 becomes /s/v/big at offset 20, length 5, whichever disk holds it.
    splitter.ResolvePieces(plan);
    EXPECT_EQ(plan[1].entries[1].sourcePath, "/s/v/big");
    ASSERT_NE(plan[1].PieceOf(1), nullptr);
    EXPECT_EQ(plan[1].PieceOf(1)->offset, 20);
    EXPECT_EQ(plan[1].PieceOf(1)->length, 5);
    // Entry 1 on disk 0 is the whole file "v/small", so it has no piece.
    EXPECT_EQ(plan[0].PieceOf(1), nullptr);
    const WholeHashes hashes{{"/s/v/big", std::string(64, 'e')}};
    const std::string index =
        FormatSetIndex(SSetIdentity{std::string(32, 'a'), 0}, 100, plan, {}, &hashes);
    // The whole file gets one S line with its 25 bytes, its time field and its hash. It is
    // followed by its P lines in part order, each with the holding disk, the offset and the
    // length, even though part 2 sits on disk 00 between two parts on disk 01.
    EXPECT_EQ(index.substr(index.find("\n\n") + 2), "S\t25\t1.500000000\t" + std::string(64, 'e') +
                                                        "\tv/big\n"
                                                        "P\t01\t0\t10\tv/big.part1-of-3\n"
                                                        "P\t00\t10\t10\tv/big.part2-of-3\n"
                                                        "P\t01\t20\t5\tv/big.part3-of-3\n"
                                                        "00\t3\t2.000000000\tv/small\n");
    // The finished index must fit the bound reserved for it while packing.
    EXPECT_LE(static_cast<int64_t>(index.size()), SetIndexBytesBound(UnitsOfSources(sources)));
    // How_to_restore.txt on disk 0 joins and checks the file it holds a piece of.
    const std::string howTo = FormatHowToRestore(plan[0], hashes);
    // Disk 0 holds only part 2, yet its restore note joins all three parts in order. It then gives
    // the hash line to check and a copy /b form of the same join.
    EXPECT_NE(howTo.find("  cat 'v/big.part1-of-3' 'v/big.part2-of-3' 'v/big.part3-of-3' > "
                         "'v/big'\n"),
              std::string::npos)
        << howTo;
    EXPECT_NE(howTo.find("\n" + std::string(64, 'e') + "  v/big\n"), std::string::npos);
    EXPECT_NE(howTo.find("copy /b \"v\\big.part1-of-3\" + \"v\\big.part2-of-3\" + "
                         "\"v\\big.part3-of-3\" \"v\\big\""),
              std::string::npos);
    // The note stays within the fixed room plus the room reserved for one file split into 3
    // pieces.
    EXPECT_LE(static_cast<int64_t>(howTo.size()),
              HowToRestoreFixedBytes() + HowToRestoreFileBytes("v/big", 3));
}

} // namespace
