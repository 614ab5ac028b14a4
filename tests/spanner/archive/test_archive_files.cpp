// The checksum list and set index readers, and the search over an index.
#include "spanner/archive/IndexSearch.h"
#include "spanner/archive/ManifestReader.h"
#include "spanner/archive/SetIndexReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kHex = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// The four lines cover the forms sha256sum writes: two blanks for text mode, " *" for binary mode,
// a leading backslash for an escaped name, and raw bytes that are not UTF-8, which are taken as
// they stand.
TEST(ManifestReader, ReadsWhatSha256sumWrites)
{
    const std::string text = kHex + "  a b.txt\n" + // text mode
                             "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824" +
                             " *bin/x\n" +                                // binary mode, upper case
                             "\\" + kHex + "  line\\nfeed\\\\back\\r\n" + // escaped
                             kHex + "  " + "caf\xe9\n";                   // raw bytes
    // ParseManifest keeps the lines it can read as entries and lists the 1-based numbers of the
    // lines it refused in badLines.
    const SManifest manifest = ParseManifest(text);
    EXPECT_TRUE(manifest.badLines.empty());
    ASSERT_EQ(manifest.entries.size(), 4u);
    EXPECT_EQ(manifest.entries[0].path, "a b.txt");
    EXPECT_EQ(manifest.entries[1].path, "bin/x");
    // Digests are compared as values, so an upper-case line and a lower-case line with the same
    // digits give equal digests.
    EXPECT_EQ(manifest.entries[1].digest, manifest.entries[0].digest);
    EXPECT_EQ(manifest.entries[2].path, "line\nfeed\\back\r");
    EXPECT_EQ(manifest.entries[3].path, "caf\xe9");
    EXPECT_EQ(manifest.entries[3].line, 4u);
    // DigestHex writes lower-case digits, so the first line's digest reads back as kHex exactly.
    EXPECT_EQ(DigestHex(manifest.entries[0].digest), kHex);
}

// Each bad line goes first, ahead of one good line, so every case must give badLines {1} and still
// read the good line as an entry numbered 2: a refused line neither ends the parse nor shifts the
// numbering of later lines.
TEST(ManifestReader, RefusesLinesItCannotTrust)
{
    // Besides broken syntax, paths that start at "/", climb out with "..", or hold an empty name
    // between two slashes are refused just like malformed lines.
    const std::vector<std::string> bad = {
        kHex.substr(1) + "  short",        // 63 digits
        "x" + kHex.substr(1) + "  nothex", // not hex
        kHex + " one-blank",               // neither "  " nor " *"
        kHex + "  ",                       // no path
        "\\" + kHex + "  bad\\tescape",    // an escape sha256sum never writes
        "\\" + kHex + "  ends\\",          // a lone backslash at the end
        kHex + "  /etc/passwd",            // leaves the disc
        kHex + "  a/../../etc/passwd",     // so does this
        kHex + "  a//b",                   // an empty name
        "",                                // an empty line
    };
    for (const std::string& line : bad) {
        const SManifest manifest = ParseManifest(line + "\n" + kHex + "  good\n");
        EXPECT_EQ(manifest.badLines, std::vector<size_t>{1}) << line;
        ASSERT_EQ(manifest.entries.size(), 1u) << line;
        EXPECT_EQ(manifest.entries[0].line, 2u);
    }
}

// The name must match exactly, including the capital D and the ".sha256" ending; both a two-digit
// and a three-digit disk number are accepted, but a folder in front is not.
TEST(ManifestReader, KnowsItsName)
{
    EXPECT_TRUE(IsManifestName("Disk_00.sha256"));
    EXPECT_TRUE(IsManifestName("Disk_100.sha256"));
    EXPECT_FALSE(IsManifestName("Disk_00.sha256.txt"));
    EXPECT_FALSE(IsManifestName("sub/Disk_00.sha256"));
    EXPECT_FALSE(IsManifestName("disk_00.sha256"));
}

// Builds a version 1 header carrying every known field, ends it with the blank line the reader
// needs, and appends the body lines unchanged.
std::string Index(const std::string& lines)
{
    return "Mavrel set index 1\n"
           "Set-Id: 0123456789abcdef0123456789abcdef\n"
           "Planned: 2026-12-15T09:41:18Z\n"
           "Disks: 3\n"
           "Disk-Size: 4698669056\n"
           "\n" +
           lines;
}

TEST(SetIndexReader, ReadsTheHeader)
{
    CSetIndex index;
    std::string error;
    // Body() must come back byte for byte as the text after the blank line, so search can read the
    // file lines from it.
    ASSERT_TRUE(index.Parse(Index("0\t5\ta\n"), error)) << error;
    EXPECT_EQ(index.Header().setId, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(index.Header().planned, "2026-12-15T09:41:18Z");
    EXPECT_EQ(index.Header().disks, 3u);
    EXPECT_EQ(index.Header().diskSize, 4698669056u);
    EXPECT_EQ(index.Body(), "0\t5\ta\n");
}

// Each case pairs a text with a word its error must contain, which pins down the check that
// refused it: an unknown version, the first line in the wrong case, empty text, a Set-Id that is
// too short or upper case, a Disks value that is not a number, a header with no blank line after
// it, and a header line with no colon.
TEST(SetIndexReader, RefusesWhatItCannotRead)
{
    struct SCase
    {
        std::string text;
        std::string why;
    };
    const std::vector<SCase> cases = {
        {"Mavrel set index 3\n\n", "version 3"},
        {"mavrel set index 1\n\n", "not a Mavrel set index"},
        {"", "not a Mavrel set index"},
        {"Mavrel set index 1\nSet-Id: 0123\n\n", "Set-Id"},
        {"Mavrel set index 1\nSet-Id: 0123456789ABCDEF0123456789ABCDEF\n\n", "Set-Id"},
        {"Mavrel set index 1\nDisks: many\n\n", "Disks"},
        {"Mavrel set index 1\nDisks: 3\n", "no end"},
        {"Mavrel set index 1\nno colon here\n\n", "Key: value"},
    };
    for (const SCase& c : cases) {
        CSetIndex index;
        std::string error;
        EXPECT_FALSE(index.Parse(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.text << " -> " << error;
    }
    // A key this reader does not know is accepted and not refused, so headers written by later
    // versions still parse.
    CSetIndex later;
    std::string error;
    EXPECT_TRUE(later.Parse("Mavrel set index 1\nLater-Field: x\n\n", error))
        << "unknown fields are for later versions";
}

// Version 2: file lines carry a modification time; a split file is an S line with its P lines;
// letters this reader does not know are passed over, not refused.
TEST(SetIndexReader, ReadsEachKindOfVersion2Line)
{
    // Sixty-four hex digits, the form the S line needs in its hash field.
    const std::string hash(64, 'a');
    struct SCase
    {
        std::string line;
        bool ok;
        EIndexLine kind;
        uint32_t disk;
        uint64_t size;
        int64_t modifyTime;
        std::string_view path;
    };
    // Times are whole seconds, a dot and exactly nine digits of nanoseconds, and the fraction
    // always counts forward: "-2.500000000" gives -2 × 1e9 + 500000000 = -1500000000. "03" is disk
    // 3. A P line gives disk, then offset, then size. An unknown letter such as Q is read as
    // kOther with no path. The refused cases are a missing time, a short or signed fraction, a
    // hash that is not hex, a disk that is not a number, an empty path, and a first field that is
    // neither digits nor a letter.
    const std::vector<SCase> cases = {
        {"03\t10\t1797327078.000000005\ta b", true, EIndexLine::kFile, 3, 10, 1797327078000000005,
         "a b"},
        {"00\t10\t-2.500000000\told", true, EIndexLine::kFile, 0, 10, -1500000000, "old"},
        {"S\t7\t1.000000000\t" + hash + "\tbig", true, EIndexLine::kSplitFile, 0, 7, 1000000000,
         "big"},
        {"P\t02\t4096\t3\tbig.part2-of-2", true, EIndexLine::kPiece, 2, 3, 0, "big.part2-of-2"},
        {"R\tplanned name", true, EIndexLine::kRenamed, 0, 0, 0, "planned name"},
        {"Q\tanything at all", true, EIndexLine::kOther, 0, 0, 0, ""},
        {"00\t10\tpath without a time", false, {}, 0, 0, 0, ""},
        {"00\t10\t1.5\tshort fraction", false, {}, 0, 0, 0, ""},
        {"00\t10\t1.-00000005\tsigned fraction", false, {}, 0, 0, 0, ""},
        {"S\t7\t1.000000000\tnot-a-hash\tbig", false, {}, 0, 0, 0, ""},
        {"P\tx\t0\t3\tpiece", false, {}, 0, 0, 0, ""},
        {"00\t10\t1.000000000\t", false, {}, 0, 0, 0, ""},
        {"-\tnot a letter", false, {}, 0, 0, 0, ""},
    };
    for (const SCase& c : cases) {
        SSetIndexLine line;
        ASSERT_EQ(ParseSetIndexLine(c.line, line, 2), c.ok) << c.line;
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(line.kind, c.kind) << c.line;
        EXPECT_EQ(line.disk, c.disk) << c.line;
        EXPECT_EQ(line.size, c.size) << c.line;
        EXPECT_EQ(line.modifyTime, c.modifyTime) << c.line;
        EXPECT_EQ(line.escapedPath, c.path) << c.line;
    }
    // SCase has no offset field, so a P line's offset (4096 here) is checked on its own.
    SSetIndexLine piece;
    ASSERT_TRUE(ParseSetIndexLine("P\t02\t4096\t3\tp", piece, 2));
    EXPECT_EQ(piece.offset, 4096u);
    // A version 1 line is read as one; its third field is the path, whatever it holds.
    SSetIndexLine old;
    // Under version 1 only two fields are split off, so the time and the tab after it stay part of
    // the path, and hasModifyTime remains false.
    ASSERT_TRUE(ParseSetIndexLine("0\t5\t1.000000000\tx", old, 1));
    EXPECT_EQ(old.escapedPath, "1.000000000\tx");
    EXPECT_FALSE(old.hasModifyTime);
}

// Parent-Set may appear more than once; the values are kept in file order, and a malformed value
// such as "x" makes the whole parse fail.
TEST(SetIndexReader, ReadsTheParentSetsOfVersion2)
{
    CSetIndex index;
    std::string error;
    ASSERT_TRUE(index.Parse("Mavrel set index 2\nSet-Id: 0123456789abcdef0123456789abcdef\n"
                            "Parent-Set: 00000000000000000000000000000001\n"
                            "Parent-Set: 00000000000000000000000000000002\n\n",
                            error))
        << error;
    EXPECT_EQ(index.Header().version, 2u);
    EXPECT_EQ(index.Header().parentSets,
              (std::vector<std::string>{"00000000000000000000000000000001",
                                        "00000000000000000000000000000002"}));
    EXPECT_FALSE(index.Parse("Mavrel set index 2\nParent-Set: x\n\n", error));
}

TEST(SetIndexReader, UndoesThePathEscapes)
{
    std::string path;
    // Exactly the four escapes \\\\, \\t, \\n and \\r are undone; other bytes, even 0xff, pass
    // through unchanged.
    ASSERT_TRUE(UnescapeIndexPath("a\\\\b\\tc\\nd\\re\xff", path));
    EXPECT_EQ(path, "a\\b\tc\nd\re\xff");
    // An unknown escape and a backslash at the very end both make UnescapeIndexPath fail.
    EXPECT_FALSE(UnescapeIndexPath("a\\x", path));
    EXPECT_FALSE(UnescapeIndexPath("a\\", path));
}

// Turns each hit into "disk:path:size" in the order the callback sees it, so the tests check both
// which files were found and their order.
std::vector<std::string> Found(const CSetIndex& index, const std::string& text)
{
    std::vector<std::string> found;
    SearchSetIndex(index, CPathPattern(text), [&](const SFoundFile& file) {
        found.push_back(std::to_string(file.disk) + ":" + file.path + ":" +
                        std::to_string(file.size));
    });
    return found;
}

TEST(IndexSearch, CaseAndWildcards)
{
    CSetIndex index;
    std::string error;
    // The paths are stored escaped; the last two lines hold \\\\, \\t and \\n, which the search
    // must undo before it matches.
    ASSERT_TRUE(index.Parse(Index("0\t10\tPhotos/2019/Beach.JPG\n"
                                  "1\t20\tPhotos/2020/beach.jpeg\n"
                                  "2\t30\tDocs/\xc3\x89t\xc3\xa9 \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba"
                                  "\xd0\xb2\xd0\xb0.txt\n" // Été Москва.txt
                                  "2\t40\tback\\\\slash\\tand tab\n"
                                  "1\t50\tline\\nfeed\n"),
                            error));
    struct SCase
    {
        const char* text;
        std::vector<std::string> found;
    };
    // The cases show that matching ignores case, also for letters beyond ASCII, and finds a
    // pattern anywhere in the path: "beach" hits both photos. A '?' stands for one whole
    // character, even a two-byte one. The matching runs on the unescaped path, so "tand" and
    // "nfeed" find nothing, since a tab and a line feed stand where the escapes were, while a real
    // tab or line feed in the pattern does match.
    const std::vector<SCase> cases = {
        {"beach", {"0:Photos/2019/Beach.JPG:10", "1:Photos/2020/beach.jpeg:20"}},
        {"BEACH.JP", {"0:Photos/2019/Beach.JPG:10", "1:Photos/2020/beach.jpeg:20"}},
        {"*.jpg", {"0:Photos/2019/Beach.JPG:10"}},
        {"beach.jp?", {"0:Photos/2019/Beach.JPG:10", "1:Photos/2020/beach.jpeg:20"}},
        {"2019*.jp?", {"0:Photos/2019/Beach.JPG:10"}},
        {"2019*beach", {"0:Photos/2019/Beach.JPG:10"}},
        {"photos/20?0", {"1:Photos/2020/beach.jpeg:20"}},
        {"\xc3\xa9t\xc3\xa9",
         {"2:Docs/\xc3\x89t\xc3\xa9 \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2"
          "\xd0\xb0.txt:30"}},                               // été finds Été
        {"\xd0\x9c\xd0\x9e\xd0\xa1\xd0\x9a\xd0\x92\xd0\x90", // МОСКВА
         {"2:Docs/\xc3\x89t\xc3\xa9 \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0.txt:30"}},
        {"docs/?t?", // '?' is one character, also a two-byte one
         {"2:Docs/\xc3\x89t\xc3\xa9 \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0.txt:30"}},
        {"k\\s", {"2:back\\slash\tand tab:40"}}, // the path as it is, not as escaped
        {"slash\tand", {"2:back\\slash\tand tab:40"}},
        {"k\\\\s", {}},
        {"nfeed", {}}, // "\n" in the index is a line feed, not the letter n
        {"line\nfeed", {"1:line\nfeed:50"}},
        {"tand", {}},
        {"*",
         {"0:Photos/2019/Beach.JPG:10", "1:Photos/2020/beach.jpeg:20",
          "2:Docs/\xc3\x89t\xc3\xa9 \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0.txt:30",
          "2:back\\slash\tand tab:40", "1:line\nfeed:50"}},
        {"nowhere", {}},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(Found(index, c.text), c.found) << c.text;
    }
}

// FoldCase lowers the buffer in place without changing its length: each case keeps its byte count.
// Characters with no lower form of the same length, such as × and ß, stay as they are, and a stray
// byte passes through. In the last case the 'A' after a lone lead byte is still lowered to 'a'.
TEST(IndexSearch, FoldsLettersWithoutChangingLengths)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ABC xyz 09", "abc xyz 09"},
        {"\xc3\x80\xc3\x96\xc3\x97\xc3\x98\xc3\x9e\xc3\x9f", // À Ö × Ø Þ ß
         "\xc3\xa0\xc3\xb6\xc3\x97\xc3\xb8\xc3\xbe\xc3\x9f"},
        {"\xc5\x81\xc5\x82\xc5\xb8\xc4\x80", "\xc5\x82\xc5\x82\xc3\xbf\xc4\x81"}, // Ł ł Ÿ Ā
        {"\xce\x86\xce\x91\xce\xa9\xcf\x89", "\xce\xac\xce\xb1\xcf\x89\xcf\x89"}, // Ά Α Ω ω
        {"\xd0\x81\xd0\x96\xd1\xa0", "\xd1\x91\xd0\xb6\xd1\xa1"},                 // Ё Ж Ѡ
        {"\xc3\x41\xe2\x82\xac\xff", "\xc3\x61\xe2\x82\xac\xff"}, // broken UTF-8, €
    };
    for (const auto& [text, lower] : cases) {
        // It is a copy, because FoldCase writes over the buffer it is given.
        std::string folded = text;
        FoldCase(folded.data(), folded.size());
        EXPECT_EQ(folded, lower) << text;
    }
}

// A split file is found as its pieces, so every disc it is on is named; a piece's own name
// finds that piece alone.
TEST(IndexSearch, NamesEveryDiscOfASplitFile)
{
    const std::string hash(64, 'b');
    CSetIndex index;
    std::string error;
    // The S line spans disks 0 to 2 through its three P lines; the R line and the unknown Z line
    // come before after.txt, so reading must go on past both.
    ASSERT_TRUE(index.Parse("Mavrel set index 2\nSet-Id: 0123456789abcdef0123456789abcdef\n\n"
                            "00\t1\t1.000000000\tsmall.txt\n"
                            "S\t30\t1.000000000\t" +
                                hash +
                                "\tvm/disk.img\n"
                                "P\t00\t0\t10\tvm/disk.img.part1-of-3\n"
                                "P\t01\t10\t10\tvm/disk.img.part2-of-3\n"
                                "P\t02\t20\t10\tvm/disk.img.part3-of-3\n"
                                "R\tsmall\n"
                                "Z\tlater\n"
                                "02\t2\t1.000000000\tafter.txt\n",
                            error))
        << error;
    // The S line is never reported itself; each of its pieces is reported with its own disk and
    // its own 10-byte size.
    EXPECT_EQ(Found(index, "disk.img"), (std::vector<std::string>{"0:vm/disk.img.part1-of-3:10",
                                                                  "1:vm/disk.img.part2-of-3:10",
                                                                  "2:vm/disk.img.part3-of-3:10"}));
    EXPECT_EQ(Found(index, "part2"), (std::vector<std::string>{"1:vm/disk.img.part2-of-3:10"}));
    EXPECT_EQ(Found(index, "*.txt"), (std::vector<std::string>{"0:small.txt:1", "2:after.txt:2"}));
    size_t hits = 0;
    // SearchSetIndex returns the number of lines it could not read; the R and Z lines are not
    // counted as broken, so it returns 0. Of the ten body lines only five are hits: two whole
    // files and three pieces.
    EXPECT_EQ(SearchSetIndex(index, CPathPattern("*"), [&](const SFoundFile&) { ++hits; }), 0u);
    EXPECT_EQ(hits, 5u);
}

TEST(IndexSearch, SkipsAndCountsBrokenLines)
{
    CSetIndex index;
    std::string error;
    // Three lines are broken: one with no fields, one whose size is not a number, and one whose
    // path holds the unknown escape \\q. The empty last line is not counted, and the only hit is
    // "good".
    ASSERT_TRUE(
        index.Parse(Index("0\t1\tgood\nnot a line\n0\tx\tbad size\n1\t2\tbad\\q\n\n"), error));
    size_t hits = 0;
    EXPECT_EQ(SearchSetIndex(index, CPathPattern("*"), [&](const SFoundFile&) { ++hits; }), 3u);
    EXPECT_EQ(hits, 1u);
}

} // namespace
