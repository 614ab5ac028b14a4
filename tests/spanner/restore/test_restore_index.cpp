/*
 * Tests ParseRestoreIndex on set indexes built by Index, which puts a versioned header in front of
 * a body of tab-separated lines. A table of cases counts, for each body, the files taken, the
 * files refused and the lines passed over as bad. Further tests check the fields a restore keeps,
 * including split files and their pieces, and the headers that are refused outright.
 */
#include "spanner/restore/RestoreIndex.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

std::string Index(int version, const std::string& body)
{
    // The header lines end in a blank line, and the body follows it.
    return "Mavrel set index " + std::to_string(version) +
           "\nSet-Id: 0123456789abcdef0123456789abcdef\nPlanned: 2026-12-15T09:41:18Z\n"
           "Disks: 3\nDisk-Size: 1048576\nParent-Set: 00000000000000000000000000000000\n\n" +
           body;
}

// A 64-character value for the hash field of S lines.
const std::string kHash(64, 'a');

// Each case gives the expected number of files taken, files refused and bad lines.
struct SCase
{
    const char* name;
    int version;
    std::string body;
    size_t files;
    size_t refused;
    size_t badLines;
};

// Keeps the case's name, not a dump of its bytes, in test listings.
void PrintTo(const SCase& c, std::ostream* out)
{
    *out << c.name;
}

class RestoreIndexLines : public testing::TestWithParam<SCase>
{
};

TEST_P(RestoreIndexLines, AreTakenRefusedOrPassedOver)
{
    const SCase& c = GetParam();
    SRestoreIndex index;
    std::string error;
    ASSERT_TRUE(ParseRestoreIndex(Index(c.version, c.body), index, error)) << error;
    EXPECT_EQ(index.files.size(), c.files);
    EXPECT_EQ(index.refused.size(), c.refused);
    EXPECT_EQ(index.badLines, c.badLines);
}

// P lines list disk, offset, length and name after their S line. The pieces 0+6 and 6+4 cover all
// 10 bytes and are taken; 0+5 then 6+4 leaves byte 5 uncovered, and 0+5 alone falls short, so both
// are refused, while a later file line is still taken. A P line with no S line is bad, R lines
// count as nothing, and of the three lines in not_a_file_line two are bad.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreIndexLines,
    testing::Values(
        SCase{"v1_file", 1, "02\t5\ta/b c.txt\n", 1, 0, 0},
        SCase{"v2_file", 2, "02\t5\t1700000000.000000001\ta.txt\n", 1, 0, 0},
        SCase{"v2_time_without_nine_digits", 2, "02\t5\t1700000000.5\ta.txt\n", 0, 0, 1},
        SCase{"v2_pieces_end_to_end", 2,
              "S\t10\t1.000000000\t" + kHash +
                  "\tbig\nP\t00\t0\t6\tbig.part1-of-2\n"
                  "P\t01\t6\t4\tbig.part2-of-2\n",
              1, 0, 0},
        SCase{"v2_pieces_with_a_gap", 2,
              "S\t10\t1.000000000\t" + kHash + "\tbig\nP\t00\t0\t5\tp1\nP\t01\t6\t4\tp2\n", 0, 1,
              0},
        SCase{"v2_pieces_short_of_the_whole", 2,
              "S\t10\t1.000000000\t" + kHash + "\tbig\nP\t00\t0\t5\tp1\n02\t1\t1.000000000\tx\n", 1,
              1, 0},
        SCase{"v2_piece_without_its_file", 2, "P\t00\t0\t5\tp1\n", 0, 0, 1},
        SCase{"v2_piece_leaving_its_disc", 2,
              "S\t10\t1.000000000\t" + kHash + "\tbig\nP\t00\t0\t10\t../p1\n", 0, 1, 0},
        SCase{"other_readers_lines", 2, "R\tanything\there\n00\t1\t1.000000000\tx\n", 1, 0, 0},
        SCase{"names_that_leave", 1, "00\t1\t../x\n00\t1\t/etc/x\n00\t1\ta//b\n00\t1\ta/./b\n", 0,
              4, 0},
        SCase{"unknown_escape", 1, "00\t1\ta\\qb\n", 0, 1, 0},
        SCase{"not_a_file_line", 1, "00\tfive\tx\n\n#note\n", 0, 0, 2}),
    [](const testing::TestParamInfo<SCase>& row) { return std::string(row.param.name); });

TEST(RestoreIndex, KeepsWhatARestoreNeeds)
{
    SRestoreIndex index;
    std::string error;
    // The S line's name holds an escaped tab, its P line is on disk 03, and the plain file line
    // has negative seconds.
    ASSERT_TRUE(ParseRestoreIndex(Index(2, "S\t10\t1700000000.123456789\t" + kHash +
                                               "\tv/big\\tname\nP\t03\t0\t10\tv/p\n"
                                               "07\t4\t-5.000000000\tw\n"),
                                  index, error));
    ASSERT_EQ(index.files.size(), 2u);
    const SRestoreFile& split = index.files[0];
    // The "\t" escape in the name is decoded to a real tab.
    EXPECT_EQ(split.path, "v/big\tname");
    EXPECT_TRUE(split.IsSplit());
    EXPECT_EQ(split.seconds, 1700000000);
    EXPECT_EQ(split.nanoseconds, 123456789u);
    ASSERT_EQ(split.pieces.size(), 1u);
    // The P line's disk field "03" is read as 3.
    EXPECT_EQ(split.pieces[0].disk, 3u);
    EXPECT_EQ(split.pieces[0].path, "v/p");
    EXPECT_EQ(index.files[1].disk, 7u);
    // Negative seconds are kept as they are.
    EXPECT_EQ(index.files[1].seconds, -5);
    EXPECT_EQ(index.setId, "0123456789abcdef0123456789abcdef");
}

TEST(RestoreIndex, RefusesWhatItCannotRead)
{
    SRestoreIndex index;
    std::string error;
    // A version this reader does not know is refused, and the error names that version.
    EXPECT_FALSE(ParseRestoreIndex(Index(3, ""), index, error));
    EXPECT_EQ(error, "it is a set index of version 3, which this Mavrel cannot read");
    // Text without the header line is refused, and so is a header that stops after Set-Id.
    EXPECT_FALSE(ParseRestoreIndex("hello\n", index, error));
    EXPECT_FALSE(ParseRestoreIndex("Mavrel set index 1\nSet-Id: 0123\n", index, error));
}

} // namespace
