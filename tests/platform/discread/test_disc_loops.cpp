// Images whose folders loop are refused as damaged before any library walks them; images as
// deep as the writers write are read whole. The looping images are real ones with one
// folder's record (or UDF file identifier) patched to point back at the root.
#include "platform/discread/DiscReader.h"
#include "platform/fsimage/CFileSystemImage.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ISO 9660 and UDF both address the image in sectors of this size; descriptor and extent numbers
// below become byte offsets by multiplying by it.
constexpr size_t kSector = 2048;

// Reads four bytes at `at` as little-endian by starting at the highest byte and shifting left, so
// bytes 01 02 03 04 give 0x04030201; the caller keeps `at + 3` inside `bytes`.
uint32_t Le32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    }
    return value;
}

// Little-endian 16-bit read, as UDF tag fields are stored: bytes 01 01 give 257.
uint16_t Le16(const std::string& bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// ISO 9660 stores 32-bit fields twice in eight bytes, little-endian then big-endian, and both
// halves are written so either copy reads the same: 0x12 becomes 12 00 00 00 00 00 00 12.
void PutBothEndian32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
        bytes[at + 7 - static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
}

// Builds the image of `folder` with the project's builder and writes it whole to `target`; a
// failed ASSERT here returns only from this helper, not from the calling test.
void BuildImage(const std::string& folder, int32_t fileSystems, const std::string& target)
{
    CFileSystemImage image;
    ASSERT_EQ(image.SetFileSystemsToCreate(fileSystems), kFsImageOk);
    ASSERT_EQ(image.GetRoot()->AddTree(folder, false), kFsImageOk) << image.GetErrorText();
    std::unique_ptr<CFsiImageStream> stream;
    ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk) << image.GetErrorText();
    std::string bytes(stream->GetSize(), '\0');
    uint32_t got = 0;
    ASSERT_EQ(stream->Read(reinterpret_cast<uint8_t*>(bytes.data()),
                           static_cast<uint32_t>(bytes.size()), &got),
              kFsImageOk);
    WriteFile(target, bytes);
}

// Points the ISO 9660 folder record `name` of the root of the tree that the volume
// descriptor of `type` (1 primary, 2 Joliet) describes back at that root.
bool LoopIsoRecord(std::string& image, int type, const std::string& name)
{
    // Volume descriptors start at sector 16, one per sector; the scan ends at the first sector
    // without the CD001 signature or at the set terminator (type 255), so an image without a
    // descriptor of `type` yields false.
    for (size_t sector = 16; (sector + 1) * kSector <= image.size(); ++sector) {
        const size_t descriptor = sector * kSector;
        if (image.compare(descriptor + 1, 5, "CD001") != 0 ||
            static_cast<uint8_t>(image[descriptor]) == 255) {
            return false;
        }
        if (image[descriptor] != type) {
            continue;
        }
        // The descriptor's root folder record starts at byte 156; its extent location is 2 bytes
        // in and its data length 10 bytes in, each read from the little-endian half.
        const uint32_t rootExtent = Le32(image, descriptor + 156 + 2);
        const uint32_t rootBytes = Le32(image, descriptor + 156 + 10);
        const size_t folder = size_t{rootExtent} * kSector;
        // Walks the root's records by their length bytes until a zero length byte or the end of
        // the root's data; a name not found returns false without trying any later descriptor.
        for (size_t at = folder; at < folder + rootBytes && image[at] != 0;) {
            const size_t length = static_cast<uint8_t>(image[at]);
            const size_t nameLength = static_cast<uint8_t>(image[at + 32]);
            // The name is the byte count at 32 followed by the bytes at 33. Pointing the matched
            // record's extent and length at the root's own makes that folder hold the root again.
            if (image.compare(at + 33, nameLength, name) == 0 && nameLength == name.size()) {
                PutBothEndian32(image, at + 2, rootExtent);
                PutBothEndian32(image, at + 10, rootBytes);
                return true;
            }
            at += length;
        }
        return false;
    }
    return false;
}

// Points the first Rock Ridge child link (CL, left where a deep folder was relocated) at the
// root of the primary tree.
bool LoopChildLink(std::string& image)
{
    // A Rock Ridge CL entry is its signature, length 12 and version 1, then the child's location
    // both-endian at +4; only the first such entry in the image is changed.
    const size_t link = image.find(std::string("CL\x0c\x01", 4));
    // The root extent is taken from the descriptor at sector 16, so that sector must lie inside
    // the image.
    if (link == std::string::npos || image.size() < 17 * kSector) {
        return false;
    }
    PutBothEndian32(image, link + 4, Le32(image, 16 * kSector + 156 + 2));
    return true;
}

// CRC-16 with polynomial 0x1021 and a zero start, shifted bit by bit from the high end: the CRC a
// UDF descriptor tag holds over the bytes after the 16-byte tag.
uint16_t Crc16(const std::string& bytes, size_t at, size_t length)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(static_cast<uint8_t>(bytes[at + i]) << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

// Points the UDF file identifier of the folder `name` at the file entry its folder's parent
// identifier names: in the root, the root itself.
bool LoopUdfIdentifier(std::string& image, const std::string& name)
{
    constexpr uint16_t kFileIdentifierTag = 257;
    // Each sector is tried as the start of a run of file identifiers (tag 257); a folder's
    // identifiers follow one another, so the inner loop walks on while each starts with that tag.
    for (size_t sector = 0; (sector + 1) * kSector <= image.size(); ++sector) {
        size_t at = sector * kSector;
        // The parent entry comes first in a run, so `parent` holds the current run's parent
        // identifier when the named folder is met; it starts over for each sector.
        size_t parent = std::string::npos;
        while (at + 38 <= image.size() && Le16(image, at) == kFileIdentifierTag) {
            // Byte 18 holds the characteristics, 19 the name length and 36 the implementation-use
            // length; the name follows that use area.
            const auto characteristics = static_cast<uint8_t>(image[at + 18]);
            const size_t nameLength = static_cast<uint8_t>(image[at + 19]);
            const size_t useLength = Le16(image, at + 36);
            const size_t nameAt = at + 38 + useLength;
            // Characteristic bit 0x08 marks the parent entry, whose ICB names the folder above
            // this run's folder; in the root it names the root itself.
            if (characteristics & 0x08) {
                parent = at;
            } else if (parent != std::string::npos && nameLength == name.size() + 1 &&
                       image[nameAt] == 8 && image.compare(nameAt + 1, name.size(), name) == 0) {
                // A match needs a name one byte longer than `name`, led by 8 for 8-bit characters.
                // Copying the parent entry's ICB location sends the folder's entry back to the
                // folder above the run.
                std::memcpy(&image[at + 24], &image[parent + 24], 6); // block and partition
                // The tag's CRC over the body (its length at byte 10, counted from byte 16) and
                // then its checksum are redone, so the tag stays valid and only the loop is wrong.
                const size_t crcLength = Le16(image, at + 10);
                const uint16_t crc = Crc16(image, at + 16, crcLength);
                image[at + 8] = static_cast<char>(crc & 0xFF);
                image[at + 9] = static_cast<char>(crc >> 8);
                // The checksum is the byte sum of the 16 tag bytes except byte 4 itself; it is
                // summed after the CRC is stored, since bytes 8 and 9 are counted.
                uint8_t sum = 0;
                for (size_t i = 0; i < 16; ++i) {
                    sum = static_cast<uint8_t>(sum + (i == 4 ? 0 : image[at + i]));
                }
                image[at + 4] = static_cast<char>(sum);
                return true;
            }
            // Identifiers are padded to a multiple of four: no use area and a 5-byte name give 38
            // + 5 = 43, rounded up to 44.
            at += (38 + useLength + nameLength + 3) / 4 * 4;
        }
    }
    return false;
}

// One LoopingImage parameter: a name for listings, a maker, and a patch that returns false when
// the record to loop is not found.
struct SLoopCase
{
    const char* what;
    // Makes the image of `source` at `image`; false when its maker is missing.
    bool (*make)(const std::string& source, const std::string& image);
    bool (*patch)(std::string& image);
};

// The builder needs no outside program, so both builder makers always return true.
bool MakeUdf(const std::string& source, const std::string& image)
{
    BuildImage(source, kFsiFileSystemUdf, image);
    return true;
}

bool MakeBridge(const std::string& source, const std::string& image)
{
    BuildImage(source, kFsiFileSystemAll, image);
    return true;
}

// A failed run is recorded as a test failure and also returned as no image, so the test then skips
// with that failure already counted.
bool MakeXorriso(const std::vector<std::string>& options, const std::string& source,
                 const std::string& image)
{
    if (!HaveProgram("xorrisofs")) {
        return false;
    }
    std::vector<std::string> argv = {"xorrisofs"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-o", image, source});
    const SRunResult made = RunProgram(argv);
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    return made.exitCode == 0;
}

// Folders deeper than eight levels are moved to rr_moved and linked from where they belong.
bool MakeRelocated(const std::string& source, const std::string& image)
{
    if (!HaveProgram("genisoimage")) {
        return false;
    }
    // loop and nine d folders make ten levels below the source root, so part of loop's subtree is
    // relocated and a CL entry is left inside it for the patch to find.
    WriteFile(source + "/loop/d/d/d/d/d/d/d/d/d/f.txt", "deep");
    const SRunResult made = RunProgram({"genisoimage", "-quiet", "-R", "-o", image, source});
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    return made.exitCode == 0;
}

// Each case loops the folder called loop: LOOP in the primary ISO tree, UTF-16 big-endian in
// Joliet, loop in UDF.
const SLoopCase kLoopCases[] = {
    {"udf", MakeUdf, [](std::string& image) { return LoopUdfIdentifier(image, "loop"); }},
    // The UDF tree of a bridge loops: the image is refused, not read through its ISO tree.
    {"bridgeUdf", MakeBridge, [](std::string& image) { return LoopUdfIdentifier(image, "loop"); }},
    {"rockRidge",
     [](const std::string& s, const std::string& i) { return MakeXorriso({"-R"}, s, i); },
     [](std::string& image) { return LoopIsoRecord(image, 1, "LOOP"); }},
    {"joliet",
     [](const std::string& s, const std::string& i) {
         return MakeXorriso({"--norock", "-J"}, s, i);
     },
     [](std::string& image) { return LoopIsoRecord(image, 2, std::string("\0l\0o\0o\0p", 8)); }},
    {"rockRidgeChildLink", MakeRelocated, LoopChildLink},
    {"plainIso",
     [](const std::string& s, const std::string& i) { return MakeXorriso({"--norock"}, s, i); },
     [](std::string& image) { return LoopIsoRecord(image, 1, "LOOP"); }},
};

// Keeps the case's name, not a dump of its bytes, in test listings.
void PrintTo(const SLoopCase& c, std::ostream* out)
{
    *out << c.what;
}

class LoopingImage : public ::testing::TestWithParam<SLoopCase>
{
};

} // namespace

TEST_P(LoopingImage, IsRefusedAsDamaged)
{
    // The loop folder sits beside a file and another folder, so the patched record is not the
    // root's only one.
    CTempFolder temp;
    WriteFile(temp / "src/top.txt", "top");
    WriteFile(temp / "src/loop/inner.txt", "inner");
    WriteFile(temp / "src/other/x.txt", "x");
    const std::string path = temp / "loop.iso";
    // Cases whose outside program is absent are skipped, not failed.
    if (!GetParam().make(temp / "src", path)) {
        GTEST_SKIP() << "no image maker";
    }
    std::string image = ReadFile(path);
    ASSERT_TRUE(GetParam().patch(image)) << "the loop folder's record was not found";
    WriteFile(path, image);

    std::string error;
    std::unique_ptr<IDiscReader> disc = OpenDisc(path, error);
    std::vector<SDiscFile> files;
    // Listing is tried only to report how many files a wrongly opened image gave; opening itself
    // is expected to refuse.
    if (disc) {
        disc->ListFiles(files, error);
    }
    EXPECT_FALSE(disc) << files.size() << " files listed";
    // rfind at position 0 checks that the error starts with kDamagedImage; the folder may be named
    // in either case, as the plain ISO tree holds LOOP.
    EXPECT_EQ(error.rfind(kDamagedImage, 0), 0u) << error;
    EXPECT_TRUE(error.find("loop/") != std::string::npos ||
                error.find("LOOP/") != std::string::npos)
        << error;
}

// Each instance is named by its case's `what`, which must stay letters, digits or underscores to
// be a valid test name.
INSTANTIATE_TEST_SUITE_P(Images, LoopingImage, ::testing::ValuesIn(kLoopCases),
                         [](const auto& item) { return std::string(item.param.what); });

// A disc holding a folder 300 levels deep is read to the bottom, by every reader.
TEST(DeepImage, IsReadToTheBottom)
{
    CTempFolder temp;
    std::string deep = "src";
    for (int level = 0; level < 300; ++level) {
        deep += "/d";
    }
    WriteFile(temp / (deep + "/bottom.txt"), "bottom");
    WriteFile(temp / "src/top.txt", "top");
    // substr(4) drops the leading src/, giving the path as the disc lists it.
    const std::string bottom = deep.substr(4) + "/bottom.txt";
    struct SCase
    {
        const char* what;
        int32_t fileSystems;
    };
    for (const SCase& item : {SCase{"udf", kFsiFileSystemUdf},
                              SCase{"isoJoliet", kFsiFileSystemIso9660 | kFsiFileSystemJoliet},
                              SCase{"bridge", kFsiFileSystemAll}}) {
        SCOPED_TRACE(item.what);
        const std::string path = temp / (std::string(item.what) + ".iso");
        BuildImage(temp / "src", item.fileSystems, path);
        std::string error;
        std::unique_ptr<IDiscReader> disc = OpenDisc(path, error);
        ASSERT_TRUE(disc) << error;
        std::vector<SDiscFile> files;
        ASSERT_TRUE(disc->ListFiles(files, error)) << error;
        // Only the top and bottom files are listed; folders are not.
        EXPECT_EQ(files.size(), 2u);
        EXPECT_NE(std::find_if(files.begin(), files.end(),
                               [&](const SDiscFile& file) { return file.path == bottom; }),
                  files.end());
        bool missing = false;
        // Opening the bottom file shows the reader follows all 300 levels, not only lists them.
        EXPECT_TRUE(disc->Open(bottom, error, missing)) << error;
    }
}
