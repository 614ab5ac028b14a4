// The plan's text, byte for byte, for names that need every escape, with and without its setup;
// the same text whether it is made whole or handed out in pieces.
#include "spanner/plan/PlanJson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Quotes, a backslash, control characters, four-byte UTF-8, and bytes that are not UTF-8: a
// stray continuation, a cut sequence, an overlong form, an encoded surrogate and 0xff.
DiskPlan TrickyPlan()
{
    // The line "5 files, 0.1GB, unused: 582MB" follows from this size: 123,456,789 bytes is about
    // 117.7 MB of the 700 MB disk, which leaves about 582 MB, and about 0.11 GB is used. The
    // folder entry is counted among the five.
    DiskLayout first;
    first.usedSize = 123456789;
    first.note = "line one\nline \"two\"\t\\";
    first.entries.push_back(
        {"/src/a \"q\" \\b.txt", "a \"q\" \\b.txt", 10, 1700000000123456789, false});
    first.entries.push_back({"/src/ctl\x01\x1f\x7f\r.txt", "ctl\x01\x1f\x7f\r.txt", 0, 5, false});
    // Valid multi-byte UTF-8 is written as raw bytes, without escapes.
    first.entries.push_back({"/src/\xf0\x9f\x8e\xb5 \xc3\xa9t\xc3\xa9",
                             "\xf0\x9f\x8e\xb5 \xc3\xa9t\xc3\xa9", 7, 6, false});
    first.entries.push_back({"/src/bad\x80\xc3\xe2\x82 \xc0\xaf \xed\xa0\x80 \xff",
                             "bad\x80\xc3\xe2\x82 \xc0\xaf \xed\xa0\x80 \xff", 1, 2, false});
    // The folder entry has size -1 and a trailing slash on its disc path; with a setup it is
    // written with "folder": true.
    first.entries.push_back({"/src/empty", "empty/", -1, 0, true});
    DiskLayout second;
    // Its line still reads "unused: 700MB": 7,168 bytes off 700 MB shows as 700 once rounded. The
    // third, default disk has usedSize 0.
    second.usedSize = 7168;
    return {first, second, DiskLayout{}};
}

SPlanSetup TrickySetup()
{
    SPlanSetup setup;
    // The 32-character set id and the seconds come out as "setId" and as the "planned" timestamp.
    setup.identity = {std::string(32, 'f'), 1700000000};
    setup.choices.useIso = true;
    // These choices are written as "backend": "iso", "format": "joliet" and "checksums": true.
    setup.choices.useUdf = false;
    setup.choices.useJoliet = true;
    setup.choices.addChecksums = true;
    setup.renamed = {{{"a \"q\" \\b.txt", "a _q_ _b.txt", "Joliet"}, {"\xff", "_", "UDF"}}};
    return setup;
}

// Without a setup, each entry carries only its two paths and the disks have no labels;
// "lowerBound" appears because this call passes 2.
const char* const kBare =
    "{\"diskSize\": 734003200, \"unused\": 42, \"lowerBound\": 2, \"status\": \"Done! "
    "\\\"x\\\"\\n\", "
    "\"disks\": [\n"
    "  {\"line\": \"5 files, 0.1GB, unused: 582MB\", \"usedSize\": 123456789, \"note\": \"line "
    "one\\nline \\\"two\\\"\\t\\\\\", \"entries\": [\n"
    "    {\"sourcePath\": \"/src/a \\\"q\\\" \\\\b.txt\", \"discPath\": \"a \\\"q\\\" "
    "\\\\b.txt\"},\n"
    "    {\"sourcePath\": \"/src/ctl\\u0001\\u001f\\u007f\\r.txt\", \"discPath\": "
    "\"ctl\\u0001\\u001f\\u007f\\r.txt\"},\n"
    "    {\"sourcePath\": \"/src/\xf0\x9f\x8e\xb5 \xc3\xa9t\xc3\xa9\", \"discPath\": "
    "\"\xf0\x9f\x8e\xb5 \xc3\xa9t\xc3\xa9\"},\n"
    "    {\"sourcePath\": \"/src/bad\\udc80\\udcc3\\udce2\\udc82 \\udcc0\\udcaf "
    "\\udced\\udca0\\udc80 \\udcff\", \"discPath\": \"bad\\udc80\\udcc3\\udce2\\udc82 "
    "\\udcc0\\udcaf \\udced\\udca0\\udc80 \\udcff\"},\n"
    "    {\"sourcePath\": \"/src/empty\", \"discPath\": \"empty/\"}\n"
    "  ]},\n"
    "  {\"line\": \"0 files, 0.0GB, unused: 700MB\", \"usedSize\": 7168, \"note\": \"\", "
    "\"entries\": []},\n"
    "  {\"line\": \"0 files, 0.0GB, unused: 700MB\", \"usedSize\": 0, \"note\": \"\", "
    "\"entries\": []}\n"
    "]}\n";

// A setup adds the set fields, labels Disk_00 upward, the full entry fields with "modifyTime" 0
// when none is set, and a "renamed" list for every disk; "lowerBound" is absent because nullopt is
// passed.
const char* const kWithSetup =
    "{\"diskSize\": 734003200, \"unused\": 42, \"setId\": \"ffffffffffffffffffffffffffffffff\", "
    "\"planned\": \"2023-11-14T22:13:20Z\", \"backend\": \"iso\", \"format\": \"joliet\", "
    "\"checksums\": true, \"status\": \"\", \"disks\": [\n"
    "  {\"line\": \"5 files, 0.1GB, unused: 582MB\", \"label\": \"Disk_00\", \"usedSize\": "
    "123456789, \"note\": \"line one\\nline \\\"two\\\"\\t\\\\\", \"entries\": [\n"
    "    {\"sourcePath\": \"/src/a \\\"q\\\" \\\\b.txt\", \"discPath\": \"a \\\"q\\\" \\\\b.txt\", "
    "\"size\": 10, \"changeTime\": 1700000000123456789, \"folder\": false, \"modifyTime\": 0},\n"
    "    {\"sourcePath\": \"/src/ctl\\u0001\\u001f\\u007f\\r.txt\", \"discPath\": "
    "\"ctl\\u0001\\u001f\\u007f\\r.txt\", \"size\": 0, \"changeTime\": 5, \"folder\": false, "
    "\"modifyTime\": 0},\n"
    "    {\"sourcePath\": \"/src/\xf0\x9f\x8e\xb5 \xc3\xa9t\xc3\xa9\", \"discPath\": "
    "\"\xf0\x9f\x8e\xb5 \xc3\xa9t\xc3\xa9\", \"size\": 7, \"changeTime\": 6, \"folder\": false, "
    "\"modifyTime\": 0},\n"
    "    {\"sourcePath\": \"/src/bad\\udc80\\udcc3\\udce2\\udc82 \\udcc0\\udcaf "
    "\\udced\\udca0\\udc80 \\udcff\", \"discPath\": \"bad\\udc80\\udcc3\\udce2\\udc82 "
    "\\udcc0\\udcaf \\udced\\udca0\\udc80 \\udcff\", \"size\": 1, \"changeTime\": 2, \"folder\": "
    "false, \"modifyTime\": 0},\n"
    "    {\"sourcePath\": \"/src/empty\", \"discPath\": \"empty/\", \"size\": -1, \"changeTime\": "
    "0, "
    "\"folder\": true, \"modifyTime\": 0}\n"
    "  ], \"renamed\": [\n"
    "    {\"discPath\": \"a \\\"q\\\" \\\\b.txt\", \"discName\": \"a _q_ _b.txt\", \"fileSystem\": "
    "\"Joliet\"},\n"
    "    {\"discPath\": \"\\udcff\", \"discName\": \"_\", \"fileSystem\": \"UDF\"}\n"
    "  ]},\n"
    "  {\"line\": \"0 files, 0.0GB, unused: 700MB\", \"label\": \"Disk_01\", \"usedSize\": 7168, "
    "\"note\": \"\", \"entries\": [], \"renamed\": []},\n"
    "  {\"line\": \"0 files, 0.0GB, unused: 700MB\", \"label\": \"Disk_02\", \"usedSize\": 0, "
    "\"note\": \"\", \"entries\": [], \"renamed\": []}\n"
    "]}\n";

// 700 << 20 = 734,003,200, the "diskSize" in every expected text.
constexpr int64_t kDiskSize = int64_t{700} << 20;

} // namespace

TEST(PlanText, IsTheSameByteForByte)
{
    // The status text's quotes and newline are escaped like any other string.
    EXPECT_EQ(PlanToJson(kDiskSize, 42, "Done! \"x\"\n", TrickyPlan(), 2), kBare);
    const SPlanSetup setup = TrickySetup();
    EXPECT_EQ(PlanToJson(kDiskSize, 42, "", TrickyPlan(), std::nullopt, &setup), kWithSetup);
    // An empty plan still writes an empty "disks" array, and "lowerBound" is left out when none is
    // given.
    EXPECT_EQ(PlanToJson(kDiskSize, 0, "", {}), "{\"diskSize\": 734003200, \"unused\": 0, "
                                                "\"status\": \"\", \"disks\": []}\n");
}

// What is written reads back as the same plan, names with bytes that are not UTF-8 included.
TEST(PlanText, ReadsBackAsWritten)
{
    const SPlanSetup setup = TrickySetup();
    std::string error;
    const std::optional<SSavedPlan> saved =
        PlanFromJson(PlanToJson(kDiskSize, 42, "", TrickyPlan(), std::nullopt, &setup), error);
    ASSERT_TRUE(saved) << error;
    const DiskPlan plan = TrickyPlan();
    ASSERT_EQ(saved->plan.size(), plan.size());
    for (size_t d = 0; d < plan.size(); ++d) {
        ASSERT_EQ(saved->plan[d].entries.size(), plan[d].entries.size());
        EXPECT_EQ(saved->plan[d].note, plan[d].note);
        for (size_t e = 0; e < plan[d].entries.size(); ++e) {
            EXPECT_EQ(saved->plan[d].entries[e].sourcePath, plan[d].entries[e].sourcePath);
            EXPECT_EQ(saved->plan[d].entries[e].discPath, plan[d].entries[e].discPath);
        }
    }
}

// A piece of a split file carries its range, beside whole files, and reads back with it.
TEST(PlanText, PiecesKeepTheirRanges)
{
    DiskPlan plan(1);
    plan[0].usedSize = 7168;
    // The sixth field is modifyTime. The two pieces of /s/big are listed out of order, part 2
    // first.
    plan[0].entries = {{"/s/big", "big.part2-of-2", 30, 4, false, 9},
                       {"/s/small", "small", 3, 5, false, 8},
                       {"/s/big", "big.part1-of-2", 30, 4, false, 9}};
    // Entry 2 gets bytes 0 to 20 and entry 0 gets bytes 20 to 30; together they cover the 30-byte
    // file.
    plan[0].SetPiece(2, 0, 20);
    plan[0].SetPiece(0, 20, 10);
    SPlanSetup setup = TrickySetup();
    // With no renames, every disk's "renamed" list is empty, so the expected text can end right
    // after "entries".
    setup.renamed.clear();
    const std::string json = PlanToJson(kDiskSize, 0, "", plan, std::nullopt, &setup);
    // Only pieced entries carry "pieceOffset" and "pieceLength"; the whole file between them has
    // neither.
    EXPECT_NE(json.find("\"entries\": [\n"
                        "    {\"sourcePath\": \"/s/big\", \"discPath\": \"big.part2-of-2\", "
                        "\"size\": 30, \"changeTime\": 4, \"folder\": false, \"modifyTime\": 9, "
                        "\"pieceOffset\": 20, \"pieceLength\": 10},\n"
                        "    {\"sourcePath\": \"/s/small\", \"discPath\": \"small\", \"size\": 3, "
                        "\"changeTime\": 5, \"folder\": false, \"modifyTime\": 8},\n"
                        "    {\"sourcePath\": \"/s/big\", \"discPath\": \"big.part1-of-2\", "
                        "\"size\": 30, \"changeTime\": 4, \"folder\": false, \"modifyTime\": 9, "
                        "\"pieceOffset\": 0, \"pieceLength\": 20}\n"
                        "  ]"),
              std::string::npos)
        << json;
    std::string error;
    const std::optional<SSavedPlan> saved = PlanFromJson(json, error);
    ASSERT_TRUE(saved) << error;
    ASSERT_EQ(saved->plan.size(), 1u);
    // PieceOf gives null for a whole file and the stored range for a piece.
    EXPECT_EQ(saved->plan[0].PieceOf(1), nullptr);
    ASSERT_NE(saved->plan[0].PieceOf(0), nullptr);
    EXPECT_EQ(saved->plan[0].PieceOf(0)->offset, 20);
    // Writing the plan that was read back must give the same text, ranges included.
    EXPECT_EQ(PlanToJson(kDiskSize, 0, "", saved->plan, std::nullopt, &setup), json);
}

// A large plan goes out in bounded pieces that make the same text; a refused piece ends it.
TEST(PlanText, GoesOutInPieces)
{
    DiskPlan plan(2);
    // 4,000 entries spread alternately over two disks; each name holds a 0xff byte, so every name
    // needs escaping.
    for (int i = 0; i < 4000; ++i) {
        const std::string name = "folder/\xff name " + std::to_string(i) + std::string(40, 'x');
        plan[static_cast<size_t>(i % 2)].entries.push_back({"/src/" + name, name, i, i, false});
    }
    std::vector<std::string> pieces;
    ASSERT_TRUE(WritePlanJson(
        [&pieces](std::string_view piece) {
            pieces.emplace_back(piece);
            return true;
        },
        kDiskSize, 0, "", plan));
    std::string joined;
    for (const std::string& piece : pieces) {
        // Every piece stays under 128 KiB, although the whole text is far larger.
        EXPECT_LT(piece.size(), size_t{128} << 10);
        joined += piece;
    }
    EXPECT_GT(pieces.size(), size_t{2});
    EXPECT_EQ(joined, PlanToJson(kDiskSize, 0, "", plan));

    int calls = 0;
    // A sink that refuses its first piece stops the writer at once: it is called only once and
    // WritePlanJson returns false.
    EXPECT_FALSE(WritePlanJson(
        [&calls](std::string_view) {
            ++calls;
            return false;
        },
        kDiskSize, 0, "", plan));
    EXPECT_EQ(calls, 1);
}
