/*
 * Tests the writing side of a set. Checksum lines must use sha256sum's own escaped form and have a
 * length known before hashing, and the real sha256sum must accept the list. Hashing a local file
 * fails when the file no longer has its planned length. The set index text is checked exactly:
 * header, one line per file with its disk and time, and R lines for names the disc holds
 * differently. Further tests check the UTC time form, fresh set ids, and that SetIndexBytesBound,
 * worked out from the unpacked sources, always holds the index that is actually written.
 */
#include "platform/common/CSha256.h"
#include "platform/common/ChecksumLine.h"
#include "spanner/archive/SetFiles.h"
#include "spanner/mastering/NameChanges.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Used only as the hash text inside expected lines; none of these tests compares it with hashing
// output.
const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

void Write(const std::string& path, const std::string& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller reads the file back.
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

// A line gets the leading backslash only when its name holds a backslash, a line feed or a
// carriage return, and those then become \\\\, \\n and \\r; a tab and the byte 0xff stay raw.
// ChecksumLineBytes gives the length from the path alone; for "a.txt" that is 64 + 2 + 5 + 1 = 72.
TEST(ChecksumLine, EscapesAsSha256sumWritesAndKnowsItsLengthAhead)
{
    const struct
    {
        std::string path;
        std::string line;
    } cases[] = {
        {"a.txt", kEmptySha + "  a.txt\n"},
        {"with blank/x y", kEmptySha + "  with blank/x y\n"},
        {"back\\slash", "\\" + kEmptySha + "  back\\\\slash\n"},
        {"line\nfeed", "\\" + kEmptySha + "  line\\nfeed\n"},
        {"cr\rhere\\", "\\" + kEmptySha + "  cr\\rhere\\\\\n"},
        {"raw\xff\tbyte", kEmptySha + "  raw\xff\tbyte\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ChecksumLine(kEmptySha, c.path), c.line);
        EXPECT_EQ(ChecksumLineBytes(c.path), c.line.size());
    }
}

// The list must check with coreutils itself, for every kind of name a disc can hold.
TEST(ChecksumLine, Sha256sumChecksTheListItsOwnWay)
{
    // When the tool is not installed, the test is skipped instead of failing.
    if (!HaveProgram("sha256sum")) {
        GTEST_SKIP() << "sha256sum is not installed";
    }
    CTempFolder dir;
    const std::vector<std::string> names = {"plain.txt",      "a b/c d.bin",     "back\\slash.txt",
                                            "line\nfeed.txt", "not\xffutf8.txt", "empty"};
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        // Each file is 1000 + 77·i bytes of its own letter, so every file's content differs;
        // "empty" has no bytes at all.
        const std::string bytes = names[i] == "empty" ? "" : std::string(1000 + i * 77, 'a' + i);
        // "a b/c d.bin" needs its folder before it can be written.
        dir.Folder("a b");
        Write(dir / names[i], bytes);
        const SFileHash hash = HashLocalFile(dir / names[i], bytes.size());
        ASSERT_TRUE(hash.ok) << hash.error;
        list += ChecksumLine(hash.hex, names[i]);
    }
    Write(dir / "Disk_00.sha256", list);
    // The folder goes in as $0 instead of into the script text, so the shell never parses its
    // name; sha256sum -c then looks up each name relative to it.
    const SRunResult ok =
        RunProgram({"sh", "-c", "cd \"$0\" && sha256sum -c Disk_00.sha256", dir.path});
    EXPECT_EQ(ok.exitCode, 0) << ok.output << ok.errors;

    // Changing the content behind the escaped name must make sha256sum exit 1 and print FAILED,
    // which shows that it really found and checked that line's file.
    Write(dir / "back\\slash.txt", "changed");
    const SRunResult bad =
        RunProgram({"sh", "-c", "cd \"$0\" && sha256sum -c Disk_00.sha256", dir.path});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.output.find("FAILED"), std::string::npos) << bad.output;
}

TEST(HashLocalFile, AFileOfAnotherLengthThanPlannedFails)
{
    CTempFolder dir;
    Write(dir / "f", "12345");
    EXPECT_TRUE(HashLocalFile(dir / "f", 5).ok);
    // The file has 5 bytes but 4 are planned; the error must name the real length.
    const SFileHash grown = HashLocalFile(dir / "f", 4);
    EXPECT_FALSE(grown.ok);
    EXPECT_NE(grown.error.find("5 bytes"), std::string::npos) << grown.error;
    EXPECT_FALSE(HashLocalFile(dir / "gone", 0).ok);
    EXPECT_FALSE(HashLocalFile(dir.path, 0).ok); // a folder
}

TEST(SetIndex, HeaderThenOneEscapedLinePerFileWithItsDisk)
{
    DiskPlan plan(2);
    // The folder entry "dir/e" produces no index line. A missing time is written as 0.000000000,
    // and -1500000000 ns becomes "-2.500000000", whole seconds rounded down with a positive
    // fraction.
    plan[0].entries = {{"/s/a", "dir/a b", 10, 0, false, 1797327078123456789},
                       {"/s/empty", "dir/e", 0, 0, true}};
    plan[1].entries = {{"/s/t", "tab\there\\", 5000000000, 0, false, -1500000000},
                       {"/s/n", "l\nf\rc\xfe", 0, 0, false}};
    SSetIdentity identity{"0123456789abcdef0123456789abcdef", 1797327078};
    identity.parentSets = {"00000000000000000000000000000001"};
    // The disc holds the last one under another name: the planned one follows on an R line.
    const HeldPath heldAs = [](size_t, const std::string& path) {
        return path.starts_with("l\n") ? std::string("l_f_c_") : path;
    };
    // Disks is the plan's size, Disk-Size is the second argument, and each Parent-Set comes before
    // the blank line; file lines open with a two-digit disk number.
    EXPECT_EQ(FormatSetIndex(identity, 4698669056, plan, heldAs),
              "Mavrel set index 2\n"
              "Set-Id: 0123456789abcdef0123456789abcdef\n"
              "Planned: 2026-12-15T09:31:18Z\n"
              "Disks: 2\n"
              "Disk-Size: 4698669056\n"
              "Parent-Set: 00000000000000000000000000000001\n"
              "\n"
              "00\t10\t1797327078.123456789\tdir/a b\n"
              "01\t5000000000\t-2.500000000\ttab\\there\\\\\n"
              "01\t0\t0.000000000\tl_f_c_\n"
              "R\tl\\nf\\rc\xfe\n");
}

TEST(SetIndex, TimesReadBackOnlyInTheirOwnForm)
{
    EXPECT_EQ(ParseUtcTime(FormatUtcTime(1797329478)), 1797329478);
    // Each of these is refused: a blank in place of T, a day the month does not have, a missing Z,
    // a trailing blank, and the empty string.
    for (const char* bad : {"2026-12-15 09:31:18Z", "2026-02-31T00:00:00Z", "2026-12-15T09:31:18",
                            "2026-12-15T09:31:18Z ", ""}) {
        EXPECT_FALSE(ParseUtcTime(bad)) << bad;
    }
}

TEST(SetIndex, IdsAreFreshRandomHex)
{
    const SSetIdentity a = NewSetIdentity();
    const SSetIdentity b = NewSetIdentity();
    EXPECT_EQ(a.setId.size(), 32u);
    EXPECT_EQ(a.setId.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.setId, b.setId);
}

// The room packing keeps must hold the index whatever disks the files land on, also with
// more than a hundred disks (three-digit numbers).
TEST(SetIndex, BoundHoldsTheIndexOfAnyPacking)
{
    SourceItem item{"/s/", "/s/d", {}, 0};
    // One file for each of 150 disks gives three-digit disk numbers. Every path holds a backslash,
    // which doubles when escaped, so both kinds of growth fall inside the bound.
    for (int i = 0; i < 150; ++i) {
        item.files.push_back(
            {"/s/d/f\\" + std::to_string(i), 123456 + kFileAllowanceBytes, 0, 0, false});
    }
    const std::vector<SourceItem> sources{item};
    DiskPlan plan(150);
    for (int i = 0; i < 150; ++i) {
        // substr(3) drops the "/s/" prefix, so the planned path is relative to the dropped item's
        // root.
        plan[static_cast<size_t>(i)].entries.push_back(EntryOf(
            item.files[static_cast<size_t>(i)], item.files[static_cast<size_t>(i)].path.substr(3)));
    }
    const std::string index = FormatSetIndex(NewSetIdentity(), int64_t{1} << 40, plan);
    // The bound is taken from the sources before any packing, and the written index must never be
    // larger than it.
    EXPECT_LE(static_cast<int64_t>(index.size()), SetIndexBytesBound(UnitsOfSources(sources)));
}

// The index names files as the disc holds them, which may be longer than the planned names
// (a byte that is not UTF-8 becomes a two-byte character; a clash is numbered): the bound
// still holds it.
TEST(SetIndex, BoundHoldsTheNamesAsTheDiscHoldsThem)
{
    SourceItem item{"/s/", "/s/d", {}, 0};
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        // Non-UTF-8 bytes in both the folder and the file names, plus '*', '?' and '_' names
        // beside one another, 160 files in all.
        for (const std::string& name : {"caf\xe9\xff " + n, "a*" + n, "a?" + n, "a_" + n}) {
            item.files.push_back({"/s/d\x85/" + name, 10 + kFileAllowanceBytes, 0, 0, false});
        }
    }
    const std::vector<SourceItem> sources{item};
    DiskPlan plan(1);
    for (const FileRecord& record : item.files) {
        plan[0].entries.push_back(EntryOf(record, record.path.substr(3)));
    }
    for (const DiskFormat format : {DiskFormat::kBuilderUdf, DiskFormat::kBuilderJoliet}) {
        // CDiscNames works out the names disk 0 will hold in each format; a non-empty Changes()
        // shows that some of them really differ from the plan.
        const CDiscNames held(plan[0].entries, format);
        EXPECT_FALSE(held.Changes().empty());
        const std::string index = FormatSetIndex(
            NewSetIdentity(), int64_t{1} << 40, plan,
            [&held](size_t, const std::string& path) { return held.ReadBackPath(path); });
        // UDF holds such bytes as Latin-1 characters; the burner's Joliet discs are read
        // through Rock Ridge, which keeps the bytes as planned.
        EXPECT_NE(index.find(format == DiskFormat::kBuilderUdf ? "d\xc2\x85/caf\xc3\xa9\xc3\xbf 7\n"
                                                               : "d\x85/caf\xe9\xff 7\n"),
                  std::string::npos);
        // The bound must hold even with these longer held names.
        EXPECT_LE(static_cast<int64_t>(index.size()), SetIndexBytesBound(UnitsOfSources(sources)));
    }
}
