// The checksum list and set index readers, and the search over an index.
#include "spanner/archive/IndexSearch.h"
#include "spanner/archive/ManifestReader.h"
#include "spanner/archive/SetIndexReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kHex = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

TEST(ManifestReader, ReadsWhatSha256sumWrites)
{
    const std::string text = kHex + "  a b.txt\n" + // text mode
                             "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824" +
                             " *bin/x\n" +                                // binary mode, upper case
                             "\\" + kHex + "  line\\nfeed\\\\back\\r\n" + // escaped
                             kHex + "  " + "caf\xe9\n";                   // raw bytes
    const SManifest manifest = ParseManifest(text);
    EXPECT_TRUE(manifest.badLines.empty());
    ASSERT_EQ(manifest.entries.size(), 4u);
    EXPECT_EQ(manifest.entries[0].path, "a b.txt");
    EXPECT_EQ(manifest.entries[1].path, "bin/x");
    EXPECT_EQ(manifest.entries[1].digest, manifest.entries[0].digest);
    EXPECT_EQ(manifest.entries[2].path, "line\nfeed\\back\r");
    EXPECT_EQ(manifest.entries[3].path, "caf\xe9");
    EXPECT_EQ(manifest.entries[3].line, 4u);
    EXPECT_EQ(DigestHex(manifest.entries[0].digest), kHex);
}

TEST(ManifestReader, RefusesLinesItCannotTrust)
{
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

TEST(ManifestReader, KnowsItsName)
{
    EXPECT_TRUE(IsManifestName("Disk_00.sha256"));
    EXPECT_TRUE(IsManifestName("Disk_100.sha256"));
    EXPECT_FALSE(IsManifestName("Disk_00.sha256.txt"));
    EXPECT_FALSE(IsManifestName("sub/Disk_00.sha256"));
    EXPECT_FALSE(IsManifestName("disk_00.sha256"));
}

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
    ASSERT_TRUE(index.Parse(Index("0\t5\ta\n"), error)) << error;
    EXPECT_EQ(index.Header().setId, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(index.Header().planned, "2026-12-15T09:41:18Z");
    EXPECT_EQ(index.Header().disks, 3u);
    EXPECT_EQ(index.Header().diskSize, 4698669056u);
    EXPECT_EQ(index.Body(), "0\t5\ta\n");
}

TEST(SetIndexReader, RefusesWhatItCannotRead)
{
    struct SCase
    {
        std::string text;
        std::string why;
    };
    const std::vector<SCase> cases = {
        {"Mavrel set index 2\n\n", "version 2"},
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
    CSetIndex later;
    std::string error;
    EXPECT_TRUE(later.Parse("Mavrel set index 1\nLater-Field: x\n\n", error))
        << "unknown fields are for later versions";
}

TEST(SetIndexReader, UndoesThePathEscapes)
{
    std::string path;
    ASSERT_TRUE(UnescapeIndexPath("a\\\\b\\tc\\nd\\re\xff", path));
    EXPECT_EQ(path, "a\\b\tc\nd\re\xff");
    EXPECT_FALSE(UnescapeIndexPath("a\\x", path));
    EXPECT_FALSE(UnescapeIndexPath("a\\", path));
}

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
        std::string folded = text;
        FoldCase(folded.data(), folded.size());
        EXPECT_EQ(folded, lower) << text;
    }
}

TEST(IndexSearch, SkipsAndCountsBrokenLines)
{
    CSetIndex index;
    std::string error;
    ASSERT_TRUE(
        index.Parse(Index("0\t1\tgood\nnot a line\n0\tx\tbad size\n1\t2\tbad\\q\n\n"), error));
    size_t hits = 0;
    EXPECT_EQ(SearchSetIndex(index, CPathPattern("*"), [&](const SFoundFile&) { ++hits; }), 3u);
    EXPECT_EQ(hits, 1u);
}

} // namespace
