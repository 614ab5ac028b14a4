#include "platform/fsimage/CFileSystemImage.h"
#include "platform/fsimage/CFsiSizeMeter.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;
// The largest file UDF 1.02 records in one file entry block: 234 extents just below 1 GiB.
constexpr uint64_t kUdfLargestFile = uint64_t{0x3FFFF800} * 234;

struct SItem
{
    std::string path;
    uint64_t length = 0;
    bool isFolder = false;
};

// A source that only has a size: the layout never reads it.
class CSizeOnly : public IFsiFileSource
{
public:
    explicit CSizeOnly(uint64_t bytes) : size(bytes) {}
    uint64_t GetSize() const override { return size; }
    int32_t ReadAt(uint64_t, uint8_t*, uint32_t) override { return kFsImageReadFailed; }
    std::string GetDescription() const override { return "sized item"; }

private:
    uint64_t size;
};

std::string ParentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The builder's UDF image of the items, folders made top down as a burn makes them; a path
// that is there already is passed over. Returns the code and sets `bytes`.
int32_t BuilderSize(const std::vector<SItem>& items, const std::string& label, uint64_t* bytes,
                    std::string* error = nullptr, bool rockRidge = true)
{
    CFileSystemImage image;
    image.SetFileSystemsToCreate(kFsiFileSystemUdf);
    image.SetRockRidge(rockRidge);
    image.SetVolumeName(label);
    image.SetCreationTime(1700000000);
    std::set<std::string> folders;
    const std::function<void(const std::string&)> makeFolders = [&](const std::string& folder) {
        if (!folder.empty() && folders.insert(folder).second) {
            makeFolders(ParentOf(folder));
            image.GetRoot()->AddDirectory(folder);
        }
    };
    for (const SItem& item : items) {
        makeFolders(ParentOf(item.path));
        int32_t code = kFsImageOk;
        if (item.isFolder) {
            makeFolders(item.path);
        } else {
            code = image.GetRoot()->AddFile(item.path, std::make_shared<CSizeOnly>(item.length));
        }
        if (code != kFsImageOk && code != kFsImageNameExists) {
            return code;
        }
    }
    std::unique_ptr<CFsiImageStream> stream;
    const int32_t code = image.CreateResultImage(&stream);
    if (code == kFsImageOk) {
        *bytes = stream->GetSize();
    } else if (error != nullptr) {
        *error = image.GetErrorText();
    }
    return code;
}

int32_t MeterSize(const std::vector<SItem>& items, const std::string& label, uint64_t* bytes,
                  std::string* error = nullptr)
{
    CFsiSizeMeter meter;
    int32_t code = meter.SetVolumeName(label);
    for (size_t i = 0; code == kFsImageOk && i < items.size(); ++i) {
        const SItem& item = items[i];
        code = item.isFolder ? meter.AddFolder(item.path) : meter.AddFile(item.path, item.length);
        if (code == kFsImageNameExists) {
            code = kFsImageOk;
        }
    }
    if (code == kFsImageOk) {
        code = meter.GetSize(bytes);
    }
    if (code != kFsImageOk && error != nullptr) {
        *error = meter.GetErrorText();
    }
    return code;
}

// Random names from an alphabet of UTF-8 pieces.
class CNames
{
public:
    CNames(std::vector<std::string> pieces, size_t shortest, size_t longest, uint32_t seed)
        : alphabet(std::move(pieces)), length(shortest, longest), random(seed)
    {
    }
    std::string Next()
    {
        std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
        std::string name;
        const size_t count = length(random);
        for (size_t i = 0; i < count; ++i) {
            name += alphabet[pick(random)];
        }
        if (name == "." || name == "..") {
            name += "x";
        }
        return name;
    }
    std::mt19937& Random() { return random; }

private:
    std::vector<std::string> alphabet;
    std::uniform_int_distribution<size_t> length;
    std::mt19937 random;
};

const std::vector<std::string> kAscii = {"a", "b", "Z", "0", "7", " ", ".", "-",
                                         "_", "~", "(", "'", "q", "x", "T", "é"};
const std::vector<std::string> kLatin1 = {"a", "é", "ü", "ß", "Ø", " ", "ÿ", "¿", "n"};
const std::vector<std::string> kWide = {"a", "ж", "中", "文", "€", "\xf0\x9f\x98\x80", " ", "é"};

// A tree of `files` files spread over `folders` folders at random depths, with some empty
// folders; names drawn from `names`, each path once.
std::vector<SItem> RandomTree(CNames& names, size_t files, size_t folders, uint64_t largest)
{
    std::set<std::string> used;
    const auto newPath = [&](const std::string& folder, const std::string& suffix) {
        for (;;) {
            std::string path = (folder.empty() ? "" : folder + "/") + names.Next() + suffix;
            if (used.insert(path).second) {
                return path;
            }
        }
    };
    std::vector<std::string> made{""};
    for (size_t i = 0; i < folders; ++i) {
        std::uniform_int_distribution<size_t> under(0, made.size() - 1);
        made.push_back(newPath(made[under(names.Random())], ""));
    }
    std::uniform_int_distribution<uint64_t> size(0, largest);
    std::uniform_int_distribution<size_t> where(0, made.size() - 1);
    std::vector<SItem> items;
    for (size_t i = 0; i < files; ++i) {
        items.push_back({newPath(made[where(names.Random())], ""), size(names.Random())});
    }
    for (size_t i = 1; i < made.size(); i += 7) {
        items.push_back({newPath(made[i], "-empty"), 0, true});
    }
    return items;
}

struct SCase
{
    const char* what;
    bool exact; // every name plain UTF-8 that UDF keeps whole
    std::function<std::vector<SItem>()> make;
};

std::vector<SItem> OneFolderFilling(size_t count, size_t nameChars)
{
    std::vector<SItem> items;
    for (size_t i = 0; i < count; ++i) {
        std::string name = std::to_string(i);
        name.insert(0, nameChars - std::min(nameChars, name.size()), 'n');
        items.push_back({"full/" + name, i % 3 == 0 ? 0 : 2048 * i + 1});
    }
    return items;
}

} // namespace

TEST(FsImageMeter, MatchesTheBuilderOrBoundsIt)
{
    const SCase cases[] = {
        {"ASCII names with blanks and dots", true,
         [] {
             CNames names(kAscii, 1, 40, 1);
             return RandomTree(names, 400, 30, 300000);
         }},
        {"Latin-1 letters (8-bit OSTA)", true,
         [] {
             CNames names(kLatin1, 1, 60, 2);
             return RandomTree(names, 300, 20, 5000);
         }},
        {"wide letters and surrogate pairs (16-bit OSTA)", true,
         [] {
             CNames names(kWide, 1, 60, 3);
             return RandomTree(names, 300, 20, 5000);
         }},
        {"names up to the longest UDF keeps whole", true,
         [] {
             // 254 one-byte letters, or 127 UTF-16 units, fill the 255 bytes exactly.
             std::vector<SItem> items;
             items.push_back({"long/" + std::string(254, 'k'), 1});
             items.push_back({"long/" + std::string(253, 'k') + "é", 2});
             std::string wide;
             for (int i = 0; i < 127; ++i) {
                 wide += "中";
             }
             items.push_back({"long/" + wide, 3});
             items.push_back({"long/" + wide.substr(6) + "\xf0\x9f\x98\x80", 3});
             return items;
         }},
        {"zero-byte files, empty folders and files above 1 GiB", true,
         [] {
             std::vector<SItem> items{{"empty", 0},
                                      {"a/b/zero", 0},
                                      {"a/b/c", 0, true},
                                      {"a/b/c/d", 0, true},
                                      {"a/e", 0, true},
                                      {"a/e", 0, true}, // made twice: one folder
                                      {"big/five", 5 * kGiB + 1},
                                      {"big/largest", kUdfLargestFile},
                                      {"big/one", 1}};
             return items;
         }},
        {"a deep chain", true,
         [] {
             std::vector<SItem> items;
             std::string path = "top";
             for (int depth = 0; depth < 300; ++depth) {
                 path += "/level " + std::to_string(depth);
                 if (depth % 50 == 0) {
                     items.push_back({path + "/file", 4096});
                 }
             }
             items.push_back({path, 0, true});
             return items;
         }},
        {"identifiers that end a block exactly, and one past", true,
         [] {
             // 40 + 37 x 52 + 84 = 2048 bytes of identifiers, then one more makes a second.
             std::vector<SItem> items = OneFolderFilling(37, 10);
             items.push_back({"full/" + std::string(42, 'w'), 7});
             items.push_back({"next/" + std::string(42, 'w'), 7});
             for (SItem item : OneFolderFilling(37, 10)) {
                 item.path.replace(0, 4, "next");
                 items.push_back(item);
             }
             items.push_back({"next/x", 7});
             return items;
         }},
        {"thousands of files in one folder", true, [] { return OneFolderFilling(5000, 30); }},
        {"paths with doubled and trailing slashes", true,
         [] {
             return std::vector<SItem>{
                 {"s//t/u", 10}, {"s/t//v", 10}, {"/s/w", 10}, {"s/x/", 0, true}};
         }},
        {"a file at the path of a folder", true,
         [] {
             return std::vector<SItem>{{"p/q/r", 5}, {"p/q", 5}, {"p", 0}};
         }},
        {"names longer than UDF keeps, cut and numbered", false,
         [] {
             CNames names(kAscii, 200, 300, 4);
             std::vector<SItem> items = RandomTree(names, 200, 10, 9000);
             // The cut name equals a sibling that fits, which then gets a number.
             items.push_back({"cut/" + std::string(251, 'o') + ".txt", 1});
             items.push_back({"cut/" + std::string(250, 'o') + ".txt", 1});
             items.push_back({"cut/" + std::string(250, 'o') + " .txt", 1});
             return items;
         }},
        {"wide names longer than UDF keeps", false,
         [] {
             CNames names(kWide, 100, 160, 5);
             return RandomTree(names, 200, 10, 9000);
         }},
        {"names that are not UTF-8", false,
         [] {
             CNames names({"a", "\xe9", "\xc3", "(", "\xff", "\xc3\xa9", " "}, 1, 12, 6);
             std::vector<SItem> items = RandomTree(names, 2000, 2, 9000);
             // "\xc3(" reads as "Ã(" and takes that name from the sibling, which is numbered
             // and takes the next one's name in turn.
             // Their identifiers take 40 + 44 + 44 + 44 + 48 bytes, with the 35 below 2048
             // bytes exactly; the two last names grow 4 bytes with their number.
             items.push_back({"clash/\xc3(", 1});
             items.push_back({"clash/\xc3\x83(", 1});
             items.push_back({"clash/\xc3\x83(_1", 1});
             items.push_back({"clash/\xc3\x83(_1_1", 1});
             for (SItem item : OneFolderFilling(34, 10)) {
                 items.push_back({"clash/" + item.path.substr(5), 1});
             }
             items.push_back({"clash/" + std::string(18, 'e'), 1});
             return items;
         }},
        {"a file given twice", false,
         [] {
             return std::vector<SItem>{{"twice/f", 100000}, {"twice/f", 100000}, {"once", 3}};
         }},
    };
    const std::string labels[] = {"Disk_00", "",
                                  "Ünïcødé label that is rather long \xf0\x9f\x98\x80"};
    size_t n = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<SItem> items = c.make();
        const std::string& label = labels[n++ % 3];
        uint64_t built = 0;
        uint64_t metered = 0;
        ASSERT_EQ(BuilderSize(items, label, &built), kFsImageOk);
        ASSERT_EQ(MeterSize(items, label, &metered), kFsImageOk);
        if (c.exact) {
            EXPECT_EQ(metered, built);
        } else {
            EXPECT_GE(metered, built);
            // Not much above: a few sectors for the uncertain identifiers and the doubled file.
            EXPECT_LE(metered, built + uint64_t{64} * 2048);
        }
    }
}

TEST(FsImageMeter, EmptyImageAndBlockBoundaries)
{
    // The image of nothing, and each file's data rounded to whole sectors.
    for (const uint64_t length : {uint64_t{0}, uint64_t{1}, uint64_t{2047}, uint64_t{2048},
                                  uint64_t{2049}, uint64_t{0x3FFFF800}, uint64_t{0x3FFFF801}}) {
        const std::vector<SItem> items{{"f", length}};
        uint64_t built = 0;
        uint64_t metered = 0;
        ASSERT_EQ(BuilderSize(items, "L", &built), kFsImageOk);
        ASSERT_EQ(MeterSize(items, "L", &metered), kFsImageOk);
        EXPECT_EQ(metered, built) << length;
    }
    uint64_t empty = 0;
    uint64_t metered = 0;
    ASSERT_EQ(BuilderSize({}, "L", &empty), kFsImageOk);
    ASSERT_EQ(MeterSize({}, "L", &metered), kFsImageOk);
    EXPECT_EQ(metered, empty);
}

// The meter counts UDF alone, which has no ISO 9660 tree for Rock Ridge to ride on: the
// builder's default (Rock Ridge on) and its absence make the same image, which the meter gives.
// (Mavrel measures an ISO 9660 image with the builder itself, Rock Ridge counted as written.)
TEST(FsImageMeter, RockRidgeLeavesUdfAloneAsMetered)
{
    CNames names(kAscii, 150, 250, 9);
    const std::vector<SItem> items = RandomTree(names, 60, 8, 9000);
    uint64_t withRockRidge = 0;
    uint64_t without = 0;
    uint64_t metered = 0;
    ASSERT_EQ(BuilderSize(items, "L", &withRockRidge), kFsImageOk);
    ASSERT_EQ(BuilderSize(items, "L", &without, nullptr, false), kFsImageOk);
    ASSERT_EQ(MeterSize(items, "L", &metered), kFsImageOk);
    EXPECT_EQ(withRockRidge, without);
    EXPECT_EQ(metered, withRockRidge);
}

TEST(FsImageMeter, GivesTheBuildersErrors)
{
    // A file past what one UDF file entry records.
    for (const std::vector<SItem>& items :
         {std::vector<SItem>{{"ok", 1}, {"d/huge", kUdfLargestFile + 1}},
          std::vector<SItem>{{"huge", 300 * kGiB}}}) {
        uint64_t bytes = 0;
        std::string error;
        EXPECT_EQ(BuilderSize(items, "L", &bytes), kFsImageFileTooLarge);
        EXPECT_EQ(MeterSize(items, "L", &bytes, &error), kFsImageFileTooLarge);
        EXPECT_NE(error.find("huge"), std::string::npos) << error;
    }
    // Names that are no names.
    for (const char* path : {"", "/", "a/../b", "./c", "d/."}) {
        CFsiSizeMeter meter;
        EXPECT_EQ(meter.AddFile(path, 1), kFsImageInvalidName) << path;
        EXPECT_EQ(meter.AddFolder(path), kFsImageInvalidName) << path;
        CFileSystemImage image;
        EXPECT_EQ(image.GetRoot()->AddFile(path, std::make_shared<CSizeOnly>(1)),
                  kFsImageInvalidName)
            << path;
    }
    CFsiSizeMeter meter;
    EXPECT_EQ(meter.SetVolumeName(std::string("a\0b", 3)), kFsImageInvalidName);

    // An image past the 2^32 sectors UDF addresses: exactly the last sector is still made.
    std::vector<SItem> items;
    uint64_t sectors = 0;
    ASSERT_EQ(MeterSize({}, "L", &sectors), kFsImageOk);
    sectors /= 2048;
    const uint64_t lastSector = 0xFFFFFFFFull;
    // Each file adds its entry block and its data; the rest stays below the largest file.
    const uint64_t half = kUdfLargestFile / 2 / 2048 * 2048;
    while (sectors + 1 + half / 2048 + 16 < lastSector) {
        items.push_back({"big/f" + std::to_string(items.size()), half});
        sectors += 1 + half / 2048;
    }
    uint64_t withBig = 0;
    ASSERT_EQ(MeterSize(items, "L", &withBig), kFsImageOk);
    items.push_back({"big/rest", (lastSector - withBig / 2048 - 1) * 2048});
    uint64_t built = 0;
    uint64_t metered = 0;
    ASSERT_EQ(BuilderSize(items, "L", &built), kFsImageOk);
    ASSERT_EQ(MeterSize(items, "L", &metered), kFsImageOk);
    EXPECT_EQ(metered, built);
    EXPECT_EQ(metered, lastSector * 2048);
    items.back().length += 1;
    std::string error;
    EXPECT_EQ(BuilderSize(items, "L", &built), kFsImageTooLarge);
    EXPECT_EQ(MeterSize(items, "L", &metered, &error), kFsImageTooLarge);
    EXPECT_NE(error.find("sectors"), std::string::npos) << error;
}

// A folder whose identifiers pass one UDF extent (just below 1 GiB): the builder would need
// some 3.6 million entries in memory to show it, so only the meter's answer is checked here.
TEST(FsImageMeter, FolderPastOneExtentIsTooLarge)
{
    CFsiSizeMeter meter;
    // A name UDF cuts counts as the longest identifier (296 bytes); one name given again and
    // again keeps the test quick, as each counts.
    const std::string path = "crowded/" + std::string(300, 'x');
    for (uint64_t bytes = 40; bytes <= 0x3FFFF800; bytes += 296) {
        ASSERT_EQ(meter.AddFile(path, 0), kFsImageOk);
    }
    uint64_t size = 0;
    EXPECT_EQ(meter.GetSize(&size), kFsImageTooLarge);
    EXPECT_NE(meter.GetErrorText().find("crowded"), std::string::npos) << meter.GetErrorText();
}
