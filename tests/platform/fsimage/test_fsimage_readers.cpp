// Images from the builder, read back by the readers people use: 7z, isoinfo, xorriso, udfinfo
// and pycdlib. Every file must come back with its exact bytes under the name each file system
// promises.
#include "platform/fsimage/CFileSystemImage.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Inventory maps hold one value per path: a content hash for a file, or this all-ones value for a
// folder. The expected trees, ParseWalk and FileHashes all use it to tell folders from files.
constexpr uint64_t kFolder = ~0ull;

// These names are 64, 103 and 255 bytes long; for example, 251 'o' plus ".txt" makes 255.
const std::string kName64 = std::string(60, 'm') + ".txt";
const std::string kName103 = std::string(99, 'n') + ".txt";
const std::string kName255 = std::string(251, 'o') + ".txt";

// Builds the comma-separated word passed to --fs and used in test names; iso plus udf gives
// "iso,udf". Callers pass at least one of the three bits, so the trailing comma is always there
// for pop_back to remove.
std::string FileSystemsWord(int bits)
{
    std::string out;
    if (bits & kFsiFileSystemIso9660) {
        out += "iso,";
    }
    if (bits & kFsiFileSystemJoliet) {
        out += "joliet,";
    }
    if (bits & kFsiFileSystemUdf) {
        out += "udf,";
    }
    out.pop_back();
    return out;
}

// The source tree every image is made from.
class CFixture
{
public:
    // Builds a source tree with ten nested folders, 2000 small files, empty folders, names that
    // collide once mapped, long and non-ASCII names, and files at sector edges.
    CFixture()
    {
        const std::string src = temp / "src";
        std::string deep = src + "/deep";
        // deep ends as src/deep/d1/.../d10, so leaf.txt sits ten folders below deep.
        for (int level = 1; level <= 10; ++level) {
            deep += "/d" + std::to_string(level);
        }
        MakeDirs(deep);
        WriteFile(deep + "/leaf.txt", "ten folders down\n");
        MakeDirs(src + "/many");
        // The %04d keeps the width fixed (f0000 to f1999), so all 2000 names are distinct and
        // equally long.
        for (int i = 0; i < 2000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/many/f%04d.dat", i);
            WriteFile(src + name, "file " + std::to_string(i) + "\n");
        }
        MakeDirs(src + "/empty_dir");
        MakeDirs(src + "/empty_dir2/inner_empty");
        WriteFile(src + "/empty.txt", "");
        // These three names differ only in case, blank and underscore, so ISO 9660 mapping makes
        // them collide; TreeComesBackExactly expects them as A_B, A_B_1 and A_B_2.
        WriteFile(src + "/a b.txt", "lower with blank");
        WriteFile(src + "/a_b.txt", "lower with underscore");
        WriteFile(src + "/A B.TXT", "upper with blank");
        WriteFile(src + "/" + kName64, "64");
        WriteFile(src + "/" + kName103, "103");
        WriteFile(src + "/" + kName255, "255");
        // Names given as raw UTF-8 byte escapes, so each reader's name conversion is tested.
        WriteFile(src + "/gr\xc3\xbc\xc3\x9f"
                        "e \xe2\x82\xac.txt",
                  "latin and euro");
        WriteFile(src + "/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", "cjk");
        WriteFile(src + "/\xf0\x9f\x98\x80 smile.txt", "beyond the bmp");
        std::string binary;
        // Byte i is (i*131 + i/7) & 0xFF. For i = 8 that is 1048 + 1 = 1049, and 1049 & 255 = 25.
        for (int i = 0; i < 100000; ++i) {
            binary.push_back(static_cast<char>((i * 131 + i / 7) & 0xFF));
        }
        WriteFile(src + "/binary.bin", binary);
        // Exactly one 2048-byte sector, then one byte more, so a second sector is only partly
        // filled.
        WriteFile(src + "/exact2048.bin", std::string(2048, 'e'));
        WriteFile(src + "/odd.bin", std::string(2049, 'o'));
        // Paths are relative to the temp folder, so every key starts with "src", as expectedList's
        // lookups show.
        source = Inventory(temp.path);

        // Only the 255-byte name differs between file systems: UDF expects 250 'o' plus ".txt"
        // (254 bytes) and Joliet 99 plus ".txt" (103 bytes). Every other path keeps its hash
        // unchanged.
        for (const auto& [path, hash] : source) {
            std::string udf = path;
            std::string joliet = path;
            const size_t cut = path.find(kName255);
            if (cut != std::string::npos) {
                udf = path.substr(0, cut) + std::string(250, 'o') + ".txt";
                joliet = path.substr(0, cut) + std::string(99, 'o') + ".txt";
            }
            expectedUdf[udf] = hash;
            expectedJoliet[joliet] = hash;
        }

        // Each line is "target>source". One line ends in CRLF and the last has no newline, so the
        // list parser's line endings are covered too.
        const std::string list = temp / "disc.burn";
        WriteFile(list, "Photos/2019/a.jpg>" + src + "/binary.bin\n" + "Photos/2019/b.jpg>" + src +
                            "/a b.txt\n" + "Photos/c.txt>" + src + "/odd.bin\r\n" +
                            "Empty Folder>" + src + "/empty_dir\n" + "Disk_00.txt>" + src +
                            "/exact2048.bin");
        listFile = list;
        // Photos and Photos/2019 are never named on their own line, yet they are expected as
        // folders. Empty Folder maps a source folder rather than a file.
        expectedList = {{"Photos", kFolder},
                        {"Photos/2019", kFolder},
                        {"Photos/2019/a.jpg", source["src/binary.bin"]},
                        {"Photos/2019/b.jpg", source["src/a b.txt"]},
                        {"Photos/c.txt", source["src/odd.bin"]},
                        {"Empty Folder", kFolder},
                        {"Disk_00.txt", source["src/exact2048.bin"]}};
    }

    CTempFolder temp;
    // The inventory of the whole temp folder, compared directly where names pass unchanged.
    std::map<std::string, uint64_t> source;
    std::map<std::string, uint64_t> expectedUdf;
    std::map<std::string, uint64_t> expectedJoliet;
    std::map<std::string, uint64_t> expectedList;
    // Path of the burn list, used by BurnListFoldersAndFilesComeBack.
    std::string listFile;
};

// A multiset, so two files with equal content both count. Folders are dropped, which lets trees be
// compared by content when names are mapped.
std::multiset<uint64_t> FileHashes(const std::map<std::string, uint64_t>& inventory)
{
    std::multiset<uint64_t> out;
    for (const auto& [path, hash] : inventory) {
        if (hash != kFolder) {
            out.insert(hash);
        }
    }
    return out;
}

// Entries minus files; for example, 10 entries holding 7 file hashes give 3 folders.
size_t FolderCount(const std::map<std::string, uint64_t>& inventory)
{
    return inventory.size() - FileHashes(inventory).size();
}

// Reports the first few differences instead of two walls of text.
void ExpectSameTree(const std::map<std::string, uint64_t>& actual,
                    const std::map<std::string, uint64_t>& expected, const std::string& reader)
{
    std::string report;
    int shown = 0;
    for (const auto& [path, hash] : expected) {
        auto it = actual.find(path);
        // The counter rises on every difference, because the && evaluates shown++ only for a bad
        // path. At most 8 missing lines are listed, and unexpected lines only while the total
        // stays under 16. Any difference still leaves report non-empty, so the expectation fails.
        if ((it == actual.end() || it->second != hash) && shown++ < 8) {
            report += "  missing or different: " + path + "\n";
        }
    }
    for (const auto& [path, hash] : actual) {
        if (!expected.count(path) && shown++ < 16) {
            report += "  unexpected: " + path + "\n";
        }
    }
    EXPECT_TRUE(report.empty()) << reader << ":\n" << report;
}

// Reads lines of the form "path<TAB>value". rfind takes the last tab, so a tab inside a path
// survives. A trailing slash marks a folder, "-" reads as 0, and lines with no tab are skipped.
std::map<std::string, uint64_t> ParseWalk(const std::string& output)
{
    std::map<std::string, uint64_t> out;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        const size_t tab = line.rfind('\t');
        if (tab == std::string::npos) {
            continue;
        }
        std::string path = line.substr(0, tab);
        const std::string value = line.substr(tab + 1);
        if (!path.empty() && path.back() == '/') {
            path.pop_back();
            out[path] = kFolder;
        } else {
            out[path] = value == "-" ? 0 : std::stoull(value);
        }
    }
    return out;
}

// Splits on '\n' and drops empty lines, so "a\n\nb" gives {"a", "b"}. A '\r' stays part of its
// line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            out.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

// The type is forced with -t so 7z reads the chosen tree. A failing exit is recorded, but whatever
// was extracted is still inventoried.
std::map<std::string, uint64_t> Extract7z(const std::string& image, const std::string& type,
                                          const std::string& out)
{
    const SRunResult run = RunProgram({"7z", "x", "-y", "-t" + type, "-o" + out, image});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    return Inventory(out);
}

// The walk script prints its output in the format ParseWalk reads. The facade chooses which tree
// it walks.
std::map<std::string, uint64_t> WalkPycdlib(const std::string& image, const std::string& facade)
{
    const SRunResult run =
        RunProgram({"/usr/bin/python3", FSIMAGE_WALK_SCRIPT, image, facade, "hash"});
    EXPECT_EQ(run.exitCode, 0) << "pycdlib " << facade << ":\n" << run.errors;
    return ParseWalk(run.output);
}

// Each line of -find output may be wrapped in single quotes, so "'/src/a b.txt'" becomes "src/a
// b.txt". The root "/" itself is left out.
std::set<std::string> XorrisoPaths(const std::string& image)
{
    const SRunResult run = RunProgram({"xorriso", "-indev", image, "-find", "/"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::set<std::string> out;
    for (std::string line : Lines(run.output)) {
        if (line.size() >= 2 && line.front() == '\'' && line.back() == '\'') {
            line = line.substr(1, line.size() - 2);
        }
        if (line != "/") {
            out.insert(line.substr(1));
        }
    }
    return out;
}

// All four tools must be on the path. Python and pycdlib are not checked here.
bool HaveReaders()
{
    for (const char* tool : {"7z", "isoinfo", "xorriso", "udfinfo"}) {
        if (!HaveProgram(tool)) {
            return false;
        }
    }
    return true;
}

class FsImageReaders : public ::testing::TestWithParam<int>
{
protected:
    // The tree is built once for all parameter values of the suite, since 2000 files are costly to
    // write again for each combination.
    static void SetUpTestSuite() { fixture = new CFixture(); }
    static void TearDownTestSuite()
    {
        delete fixture;
        fixture = nullptr;
    }
    void SetUp() override
    {
        if (!HaveReaders()) {
            GTEST_SKIP() << "7z, isoinfo, xorriso or udfinfo missing";
        }
    }
    static CFixture* fixture;
};

CFixture* FsImageReaders::fixture = nullptr;

TEST_P(FsImageReaders, TreeComesBackExactly)
{
    // The bit mask from the instantiation, decoded below into the trees to check.
    const int bits = GetParam();
    // Joliet is a supplementary tree: it brings the ISO 9660 primary tree with it.
    const bool iso = (bits & (kFsiFileSystemIso9660 | kFsiFileSystemJoliet)) != 0;
    const bool joliet = (bits & kFsiFileSystemJoliet) != 0;
    const bool udf = (bits & kFsiFileSystemUdf) != 0;
    CTempFolder work;
    const std::string image = work / "disc.iso";
    // The names each file system maps by itself; Rock Ridge's whole names are checked below.
    const SRunResult made =
        RunProgram({DISCIMAGE_PATH, "--no-rockridge", "--fs", FileSystemsWord(bits), "--label",
                    "Disk_00", "--out", image, fixture->temp / "src"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;

    // 7z and udfinfo check the UDF tree. numfiles is compared with the file count only, since
    // FileHashes drops folders.
    if (udf) {
        ExpectSameTree(Extract7z(image, "udf", work / "udf7z"), fixture->expectedUdf, "7z udf");
        const SRunResult test = RunProgram({"7z", "t", "-tudf", image});
        EXPECT_EQ(test.exitCode, 0) << test.output;
        const SRunResult info = RunProgram({"udfinfo", image});
        EXPECT_EQ(info.exitCode, 0) << info.errors;
        EXPECT_NE(info.output.find("integrity=closed"), std::string::npos) << info.output;
        EXPECT_NE(info.output.find("lvid=Disk_00"), std::string::npos) << info.output;
        EXPECT_NE(
            info.output.find("numfiles=" + std::to_string(FileHashes(fixture->source).size())),
            std::string::npos)
            << info.output;
        // pycdlib opens only images that carry an ISO 9660 volume descriptor.
        if (iso) {
            ExpectSameTree(WalkPycdlib(image, "udf"), fixture->expectedUdf, "pycdlib udf");
        }
    }
    // The Joliet checks compare paths (folders included), extracted bytes, the line count of
    // isoinfo -f and single-file reads through the Joliet tree.
    if (joliet) {
        if (!udf) {
            ExpectSameTree(Extract7z(image, "iso", work / "iso7z"), fixture->expectedJoliet,
                           "7z joliet");
        }
        std::set<std::string> expectedPaths;
        for (const auto& [path, hash] : fixture->expectedJoliet) {
            expectedPaths.insert(path);
        }
        EXPECT_EQ(XorrisoPaths(image), expectedPaths);
        const SRunResult extract = RunProgram(
            {"xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", work / "xo"});
        EXPECT_EQ(extract.exitCode, 0) << extract.errors;
        ExpectSameTree(Inventory(work / "xo"), fixture->expectedJoliet, "xorriso extract");
        // isoinfo -f prints one line per entry, so the count includes both folders and files.
        const SRunResult list = RunProgram({"isoinfo", "-J", "-f", "-i", image});
        EXPECT_EQ(Lines(list.output).size(), fixture->expectedJoliet.size());
        const SRunResult longList = RunProgram({"isoinfo", "-J", "-l", "-i", image});
        EXPECT_EQ(longList.exitCode, 0) << longList.errors;
        EXPECT_NE(
            longList.output.find("Directory listing of /src/deep/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/"),
            std::string::npos);
        // The 103-byte name between blanks shows the name was kept whole, not cut.
        EXPECT_NE(longList.output.find(" " + kName103 + " "), std::string::npos);
        const SRunResult one = RunProgram({"isoinfo", "-J", "-i", image, "-x", "/src/a b.txt"});
        EXPECT_EQ(one.output, "lower with blank");
        const SRunResult deep = RunProgram({"isoinfo", "-J", "-i", image, "-x",
                                            "/src/deep/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/leaf.txt"});
        EXPECT_EQ(deep.output, "ten folders down\n");
        ExpectSameTree(WalkPycdlib(image, "joliet"), fixture->expectedJoliet, "pycdlib joliet");
    }
    if (iso) {
        // ISO 9660 names are mapped, so the tree is compared by its contents and shape, and
        // the names that collide after mapping are checked one by one.
        const auto primary = WalkPycdlib(image, "iso");
        EXPECT_EQ(FileHashes(primary), FileHashes(fixture->source));
        EXPECT_EQ(FolderCount(primary), FolderCount(fixture->source));
        const SRunResult list = RunProgram({"isoinfo", "-f", "-i", image});
        const std::vector<std::string> paths = Lines(list.output);
        const SRunResult longList = RunProgram({"isoinfo", "-l", "-i", image});
        EXPECT_EQ(longList.exitCode, 0) << longList.errors;
        // binary.bin's size of 100000 bytes appears in the primary listing under its mapped name.
        EXPECT_NE(longList.output.find(" 100000 "), std::string::npos);
        EXPECT_NE(longList.output.find("BINARY.BIN;1"), std::string::npos);
        EXPECT_NE(longList.output.find("Directory listing of /SRC/MANY/"), std::string::npos);
        // Every source entry has its own primary path, so none of the colliding names was merged
        // or dropped.
        EXPECT_EQ(paths.size(), fixture->source.size());
        std::set<std::string> texts;
        // The contents are gathered into a set, so the test does not fix which of the three source
        // files gets which mapped name.
        for (const char* name : {"/SRC/A_B.TXT;1", "/SRC/A_B_1.TXT;1", "/SRC/A_B_2.TXT;1"}) {
            EXPECT_NE(std::find(paths.begin(), paths.end(), name), paths.end()) << name;
            texts.insert(RunProgram({"isoinfo", "-i", image, "-x", name}).output);
        }
        EXPECT_EQ(texts, (std::set<std::string>{"lower with blank", "lower with underscore",
                                                "upper with blank"}));
        const SRunResult deep = RunProgram(
            {"isoinfo", "-i", image, "-x", "/SRC/DEEP/D1/D2/D3/D4/D5/D6/D7/D8/D9/D10/LEAF.TXT;1"});
        EXPECT_EQ(deep.output, "ten folders down\n");
        // Without Joliet, the 7z and xorriso results are compared here only by hashes and counts,
        // since their names are the mapped ones.
        if (!joliet) {
            const auto viaSevenZip = Extract7z(image, "iso", work / "iso7z");
            EXPECT_EQ(FileHashes(viaSevenZip), FileHashes(fixture->source));
            EXPECT_EQ(XorrisoPaths(image).size(), fixture->source.size());
        }
    }
}

TEST_P(FsImageReaders, BurnListFoldersAndFilesComeBack)
{
    const int bits = GetParam();
    CTempFolder work;
    const std::string image = work / "list.iso";
    // Rock Ridge is left on here, unlike in TreeComesBackExactly.
    const SRunResult made = RunProgram({DISCIMAGE_PATH, "--fs", FileSystemsWord(bits), "--label",
                                        "Disk_00", "--out", image, "--list", fixture->listFile});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    if (bits & kFsiFileSystemUdf) {
        ExpectSameTree(Extract7z(image, "udf", work / "u"), fixture->expectedList, "7z udf");
    }
    if (bits & kFsiFileSystemJoliet) {
        const SRunResult extract =
            RunProgram({"xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", work / "j"});
        EXPECT_EQ(extract.exitCode, 0) << extract.errors;
        ExpectSameTree(Inventory(work / "j"), fixture->expectedList, "xorriso joliet");
    }
    // Mapped primary names: a blank becomes an underscore, and folders carry no ";1" version.
    if (bits & (kFsiFileSystemIso9660 | kFsiFileSystemJoliet)) {
        const std::vector<std::string> paths =
            Lines(RunProgram({"isoinfo", "-f", "-i", image}).output);
        for (const char* name :
             {"/PHOTOS/2019/A.JPG;1", "/PHOTOS/C.TXT;1", "/EMPTY_FOLDER", "/DISK_00.TXT;1"}) {
            EXPECT_NE(std::find(paths.begin(), paths.end(), name), paths.end()) << name;
        }
    }
}

// Runs every value from 1 through kFsiFileSystemAll. The commas become underscores because gtest
// names take only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryCombination, FsImageReaders,
                         ::testing::Range(1, kFsiFileSystemAll + 1),
                         [](const ::testing::TestParamInfo<int>& param) {
                             std::string name = FileSystemsWord(param.param);
                             std::replace(name.begin(), name.end(), ',', '_');
                             return name;
                         });

// Names only Rock Ridge keeps whole, in a tree deeper than eight levels, and a folder whose
// continuation areas fill several sectors.
class CRockRidgeFixture
{
public:
    // Builds a tree whose names only Rock Ridge keeps whole, plus a script file whose mode is
    // checked later.
    CRockRidgeFixture()
    {
        const std::string src = temp / "src";
        std::string deep = src;
        for (int level = 1; level <= 10; ++level) {
            // Level n uses the letter 'a'+n, so level 1 is "bbb" and level 9 is 200 'j'. The deep
            // chain's total path length therefore grows far beyond the short-name case.
            deep += "/" + std::string(level == 9 ? 200 : 3, static_cast<char>('a' + level));
        }
        MakeDirs(deep);
        WriteFile(deep + "/leaf.txt", "ten folders down\n");
        WriteFile(src + "/" + kName150, "150");
        WriteFile(src + "/" + kName255, "255");
        WriteFile(src + "/" + kCyrillic255, "cyrillic");
        WriteFile(src + "/" + kEmoji255, "four-byte letters");
        // One name holds bytes that are not valid UTF-8, and the next holds a line feed.
        WriteFile(src + "/bad\xff\xfe name.txt", "not utf-8");
        WriteFile(src + "/new\nline.txt", "line feed");
        WriteFile(src + "/run.sh", "#!/bin/sh\n");
        // 0755 here; the extracted copy is expected as 0555, and a plain file as 0444.
        chmod((src + "/run.sh").c_str(), 0755);
        MakeDirs(src + "/crowd");
        // Forty 255-byte names, from "1000ccc…c.txt" to "1039ccc…c.txt", all in one folder. The
        // last one is looked for in the listing.
        for (int i = 0; i < 40; ++i) {
            const std::string number = std::to_string(1000 + i);
            WriteFile(src + "/crowd/" + std::string(251, 'c').replace(0, 4, number) + ".txt",
                      number);
        }
        source = Inventory(temp.path);
    }

    // Byte lengths: 146 + 4 = 150 and 251 + 4 = 255. The next two are 127 two-byte sequences plus
    // "." (255 bytes) and 63 four-byte sequences plus "abc" (255 bytes).
    static inline const std::string kName150 = std::string(146, 'L') + ".txt";
    static inline const std::string kName255 = std::string(251, 'o') + ".txt";
    static inline const std::string kCyrillic255 = [] {
        std::string name;
        for (int i = 0; i < 127; ++i) {
            name += "\xd0\xb6";
        }
        return name + ".";
    }();
    static inline const std::string kEmoji255 = [] {
        std::string name;
        for (int i = 0; i < 63; ++i) {
            name += "\xf0\x9f\x98\x80";
        }
        return name + "abc";
    }();
    CTempFolder temp;
    std::map<std::string, uint64_t> source;
};

// The walk prints each path hex-encoded before the tab, two digits per byte; "61" gives "a". Hex
// holds no tab, so find is enough, and raw bytes such as 0xFF or '\n' survive the trip.
std::map<std::string, uint64_t> WalkRockRidge(const std::string& image)
{
    const SRunResult run =
        RunProgram({"/usr/bin/python3", FSIMAGE_WALK_SCRIPT, image, "rr", "hash"});
    EXPECT_EQ(run.exitCode, 0) << "pycdlib rr:\n" << run.errors;
    std::map<std::string, uint64_t> out;
    for (const std::string& line : Lines(run.output)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            continue;
        }
        std::string path;
        for (size_t i = 0; i + 1 < tab; i += 2) {
            path.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        }
        if (!path.empty() && path.back() == '/') {
            path.pop_back();
            out[path] = kFolder;
        } else {
            out[path] = std::stoull(line.substr(tab + 1));
        }
    }
    return out;
}

class FsImageRockRidge : public ::testing::TestWithParam<int>
{
protected:
    static void SetUpTestSuite() { fixture = new CRockRidgeFixture(); }
    static void TearDownTestSuite()
    {
        delete fixture;
        fixture = nullptr;
    }
    void SetUp() override
    {
        if (!HaveReaders()) {
            GTEST_SKIP() << "7z, isoinfo, xorriso or udfinfo missing";
        }
    }
    static CRockRidgeFixture* fixture;
};

CRockRidgeFixture* FsImageRockRidge::fixture = nullptr;

TEST_P(FsImageRockRidge, WholeNamesModesAndTimesComeBack)
{
    const int bits = GetParam();
    CTempFolder work;
    const std::string image = work / "rr.iso";
    const SRunResult made = RunProgram({DISCIMAGE_PATH, "--fs", FileSystemsWord(bits), "--label",
                                        "Disk_00", "--out", image, fixture->temp / "src"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;

    // The default command line writes Rock Ridge, and isoinfo -d reports it.
    const SRunResult info = RunProgram({"isoinfo", "-d", "-i", image});
    EXPECT_NE(info.output.find("Rock Ridge signatures version 1 found"), std::string::npos)
        << info.output;
    // xorriso reads Rock Ridge first and restores names, bytes and modes.
    const SRunResult extract =
        RunProgram({"xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", work / "xo"});
    EXPECT_EQ(extract.exitCode, 0) << extract.errors;
    ExpectSameTree(Inventory(work / "xo"), fixture->source, "xorriso rock ridge");
    // The extracted script is expected as 0555 and a plain file as 0444. The second stat reuses
    // st, so the mtime check uses new\nline.txt.
    struct stat st = {};
    ASSERT_EQ(stat((work / "xo/src/run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0555u);
    ASSERT_EQ(stat((work / "xo/src/new\nline.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    struct stat original = {};
    ASSERT_EQ(stat((fixture->temp / "src/new\nline.txt").c_str(), &original), 0);
    EXPECT_EQ(st.st_mtime, original.st_mtime);

    ExpectSameTree(WalkRockRidge(image), fixture->source, "pycdlib rock ridge");

    const SRunResult listing = RunProgram({"isoinfo", "-R", "-l", "-i", image});
    EXPECT_EQ(listing.exitCode, 0) << listing.errors;
    // In isoinfo -R -l output a name follows two blanks and ends with a blank and a newline. This
    // holds even for the name that contains a line feed.
    for (const std::string& name :
         {CRockRidgeFixture::kName150, CRockRidgeFixture::kName255, CRockRidgeFixture::kCyrillic255,
          CRockRidgeFixture::kEmoji255, std::string("bad\xff\xfe name.txt"),
          std::string("new\nline.txt"), std::string(251, 'c').replace(0, 4, "1039") + ".txt"}) {
        EXPECT_NE(listing.output.find("  " + name + " \n"), std::string::npos) << name;
    }
    // The mode string of run.sh, with owner and group 0.
    EXPECT_NE(listing.output.find("-r-xr-xr-x   1    0    0"), std::string::npos);

    // 7z reads a Rock Ridge name only from the record itself (no continuation area), and
    // prefers Joliet when there is one.
    if ((bits & (kFsiFileSystemJoliet | kFsiFileSystemUdf)) == 0) {
        // The 150-byte name is expected whole through 7z.
        const auto viaSevenZip = Extract7z(image, "iso", work / "iso7z");
        const std::string path = "src/" + CRockRidgeFixture::kName150;
        ASSERT_EQ(viaSevenZip.count(path), 1u) << path;
        EXPECT_EQ(viaSevenZip.at(path), fixture->source.at(path));
    }

    // Without Rock Ridge the image carries none.
    const SRunResult plain =
        RunProgram({DISCIMAGE_PATH, "--no-rockridge", "--fs", FileSystemsWord(bits), "--label",
                    "Disk_00", "--out", work / "plain.iso", fixture->temp / "src"});
    ASSERT_EQ(plain.exitCode, 0) << plain.errors;
    const SRunResult plainInfo = RunProgram({"isoinfo", "-d", "-i", work / "plain.iso"});
    EXPECT_NE(plainInfo.output.find("NO Rock Ridge present"), std::string::npos)
        << plainInfo.output;
}

// A list may name a file longer than a POSIX name: Rock Ridge gives it no name of its own, and
// readers show its ISO 9660 name rather than fail.
TEST(FsImageRockRidgeLimits, NameBeyond255BytesFallsBackToIso9660)
{
    if (!HaveReaders()) {
        GTEST_SKIP() << "7z, isoinfo, xorriso or udfinfo missing";
    }
    CTempFolder work;
    WriteFile(work / "source.txt", "long");
    // The target is 300 'p' plus ".txt", 304 bytes in all. xorriso is expected to show the 27 'P'
    // plus ".TXT" primary name, and the Rock Ridge walk still finds exactly one file.
    WriteFile(work / "long.burn", std::string(300, 'p') + ".txt>" + (work / "source.txt") + "\n");
    const SRunResult made = RunProgram({DISCIMAGE_PATH, "--fs", "joliet", "--out",
                                        work / "long.iso", "--list", work / "long.burn"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    EXPECT_EQ(XorrisoPaths(work / "long.iso"),
              std::set<std::string>{std::string(27, 'P') + ".TXT"});
    EXPECT_EQ(FileHashes(WalkRockRidge(work / "long.iso")).size(), 1u);
}

// Each of the four values carries an ISO 9660 or Joliet tree, and Rock Ridge needs one of them to
// ride on.
INSTANTIATE_TEST_SUITE_P(WithIso9660, FsImageRockRidge,
                         ::testing::Values(kFsiFileSystemIso9660, kFsiFileSystemJoliet,
                                           kFsiFileSystemIso9660 | kFsiFileSystemUdf,
                                           kFsiFileSystemAll),
                         [](const ::testing::TestParamInfo<int>& param) {
                             std::string name = FileSystemsWord(param.param);
                             std::replace(name.begin(), name.end(), ',', '_');
                             return name;
                         });

// The sparse file below holds this byte at each position inside a mark, zero elsewhere.
char MarkByte(uint64_t position)
{
    // Gives values from 1 to 251, never 0, so a mark byte can never pass for a hole. For position
    // 36: 252 % 251 = 1, so the byte is 2.
    return static_cast<char>(1 + (position * 7) % 251);
}

// Each mark covers this many bytes, starting at its position.
constexpr uint64_t kMarkBytes = 50;

// Counts the bytes of `data`, read from `position` of a file of `size` bytes, that differ from
// the sparse file's content.
uint64_t CountWrongBytes(const char* data, size_t bytes, uint64_t position, uint64_t size,
                         const std::vector<uint64_t>& marks)
{
    // Zero runs are compared against this shared block.
    static const std::vector<char> kZeros(1 << 20, 0);
    uint64_t wrong = 0;
    // Mark bytes are counted one by one. A zero run counts one wrong however many of its bytes
    // differ, so the result is zero exactly when the data matches.
    for (size_t i = 0; i < bytes;) {
        // Jump through zero runs quickly; look closely only near a mark.
        const uint64_t p = position + i;
        uint64_t nextMark = size;
        bool inMark = false;
        for (uint64_t mark : marks) {
            if (p >= mark && p < mark + kMarkBytes) {
                inMark = true;
            }
            if (mark > p) {
                nextMark = std::min(nextMark, mark);
            }
        }
        if (inMark) {
            if (data[i] != MarkByte(p)) {
                ++wrong;
            }
            ++i;
            continue;
        }
        // The run stops at the next mark's start, or at the end of the file when no mark lies
        // ahead.
        const size_t run = static_cast<size_t>(std::min<uint64_t>(bytes - i, nextMark - p));
        if (std::memcmp(data + i, kZeros.data(), run) != 0) {
            ++wrong;
        }
        i += run;
    }
    return wrong;
}

// A sparse file of 5 GiB: ISO 9660 needs two extents, UDF six. Its bytes are zero apart from
// marks around the places where extents meet.
TEST(FsImageLargeFile, FiveGibibyteFileComesBackWhole)
{
    if (!HaveReaders()) {
        GTEST_SKIP() << "7z, isoinfo, xorriso or udfinfo missing";
    }
    CTempFolder work;
    struct statvfs fs;
    // The free-space check avoids writing into a nearly full disk; 2 GiB is the amount the skip
    // message asks for.
    if (statvfs(work.path.c_str(), &fs) != 0 ||
        static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < (2ull << 30)) {
        GTEST_SKIP() << "needs 2 GiB of free disk for the sparse source and image";
    }
    // 5 GiB plus 123 bytes, so the size is not a whole number of sectors.
    const uint64_t size = (5ull << 30) + 123;
    // The first mark starts the file and the last covers its final 50 bytes exactly.
    const std::vector<uint64_t> marks = {0, 0xFFFFF800ull - 100, 0x100000000ull, 0x3FFFF800ull - 7,
                                         size - 50};
    MakeDirs(work / "bigsrc");
    const std::string path = work / "bigsrc/huge.bin";
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate sets the full size without writing data; only the mark bytes are then written
        // with pwrite.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        for (uint64_t mark : marks) {
            std::string bytes;
            // min keeps a mark from running past the end of the file.
            for (uint64_t p = mark; p < std::min(mark + kMarkBytes, size); ++p) {
                bytes.push_back(MarkByte(p));
            }
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(mark)),
                      static_cast<ssize_t>(bytes.size()));
        }
        close(fd);
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // st_blocks counts 512-byte units. Above 64 MiB allocated, the file system filled the holes,
    // and the test would cost gigabytes.
    if (static_cast<uint64_t>(st.st_blocks) * 512 > (64ull << 20)) {
        GTEST_SKIP() << "the temp folder's file system keeps no sparse files";
    }

    // The image is written sparse too, so the test costs almost no disk.
    const std::string image = work / "big.iso";
    {
        // The image is built in-process through CFileSystemImage rather than the command-line
        // tool, so its stream can be written sparse.
        CFileSystemImage builder;
        builder.SetFileSystemsToCreate(kFsiFileSystemAll);
        builder.SetVolumeName("Big");
        ASSERT_EQ(builder.GetRoot()->AddTree(work / "bigsrc", true), kFsImageOk);
        std::unique_ptr<CFsiImageStream> stream;
        ASSERT_EQ(builder.CreateResultImage(&stream), kFsImageOk);
        const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> buffer(4 << 20);
        std::vector<uint8_t> zero(buffer.size(), 0);
        uint64_t position = 0;
        for (;;) {
            uint32_t got = 0;
            ASSERT_EQ(stream->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got),
                      kFsImageOk)
                << stream->GetErrorText();
            if (got == 0) {
                break;
            }
            // All-zero buffers are skipped, leaving holes. The ftruncate after the loop fixes the
            // final length, even when the image ends in zeros.
            if (std::memcmp(buffer.data(), zero.data(), got) != 0) {
                ASSERT_EQ(pwrite(fd, buffer.data(), got, static_cast<off_t>(position)),
                          static_cast<ssize_t>(got));
            }
            position += got;
        }
        // The bytes read must add up to the size the stream announced.
        ASSERT_EQ(position, stream->GetSize());
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(position)), 0);
        close(fd);
    }

    // Each reader streams the file to its output, which is checked chunk by chunk instead of being
    // stored, with byte positions counted across chunks.
    auto checkStream = [&](const std::vector<std::string>& argv, const std::string& reader) {
        uint64_t position = 0;
        uint64_t wrong = 0;
        const int code = RunStreaming(argv, [&](const char* data, size_t bytes) {
            wrong += CountWrongBytes(data, bytes, position, size, marks);
            position += bytes;
        });
        EXPECT_EQ(code, 0) << reader;
        EXPECT_EQ(position, size) << reader;
        EXPECT_EQ(wrong, 0u) << reader;
    };
    checkStream({"7z", "x", "-so", "-tudf", image, "bigsrc/huge.bin"}, "7z udf");
    checkStream({"7z", "x", "-so", "-tiso", image, "bigsrc/huge.bin"}, "7z joliet");
    // The lsdl listing is expected to show the full byte count as one number.
    const SRunResult listing =
        RunProgram({"xorriso", "-indev", image, "-find", "/bigsrc", "-exec", "lsdl"});
    EXPECT_NE(listing.output.find(std::to_string(size)), std::string::npos) << listing.output;

    const SRunResult info = RunProgram({"udfinfo", image});
    EXPECT_EQ(info.exitCode, 0) << info.errors;
    const SRunResult test = RunProgram({"7z", "t", "-tudf", image});
    EXPECT_EQ(test.exitCode, 0) << test.output;
    // The "list" mode is only checked for a clean exit on each of the three trees.
    for (const char* facade : {"iso", "joliet", "udf"}) {
        const SRunResult walk =
            RunProgram({"/usr/bin/python3", FSIMAGE_WALK_SCRIPT, image, facade, "list"});
        EXPECT_EQ(walk.exitCode, 0) << facade << ": " << walk.errors;
    }
    const SRunResult sizes = RunProgram({"isoinfo", "-l", "-i", image});
    EXPECT_NE(sizes.output.find("HUGE.BIN;1"), std::string::npos);
    // Rock Ridge rides on every extent's record (isoinfo lists each); xorriso joins them.
    const SRunResult rockRidge = RunProgram({"isoinfo", "-R", "-l", "-i", image});
    // The name must appear at least twice, once for each of at least two records.
    const size_t first = rockRidge.output.find(" huge.bin \n");
    ASSERT_NE(first, std::string::npos) << rockRidge.output;
    EXPECT_NE(rockRidge.output.find(" huge.bin \n", first + 1), std::string::npos)
        << rockRidge.output;
    EXPECT_NE(listing.output.find("'/bigsrc/huge.bin'"), std::string::npos) << listing.output;
}

} // namespace
