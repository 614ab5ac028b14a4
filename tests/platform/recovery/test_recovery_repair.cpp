/*
 * Builds random images carrying an encoded recovery file, damages them in many ways, and runs
 * CheckRecovery and RepairImage on temporary files. Damage within the share must come back byte
 * for byte. Damage beyond the share, a cancel, an existing target, or a missing or forged header
 * must leave no output file. MakeImage streams the sectors through CRecoveryEncoder in shuffled
 * blocks and copies its output in at the recovery start, so each generated image starts whole with
 * a known layout. LostToLayerAAlone shows a case really needs layer B by decoding with layer B
 * switched off; further tests cover a stored format-1 file, filling a finished image, and the
 * encoder's own refusals.
 */
#include "platform/recovery/LayeredDecoding.h"
#include "platform/recovery/RecoveryCode.h"
#include "platform/recovery/RecoveryLayout.h"
#include "platform/recovery/RecoveryRepair.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

constexpr size_t kSector = kRecoverySectorBytes;

// An image together with the layout it was built from, so the damage functions and checks can find
// the recovery file's parts.
struct SImage
{
    SRecoveryLayout layout;
    std::string bytes;
};

// Protected sectors of random bytes (with some zero and repeated sectors, as file systems have),
// the recovery file at `recoveryStart`, the sectors added to the encoder in shuffled blocks.
SImage MakeImage(uint64_t protectedSectors, uint64_t recoveryStart, int percent, unsigned seed)
{
    SImage image;
    EXPECT_TRUE(MakeRecoveryLayout(protectedSectors, recoveryStart, percent, image.layout));
    const SRecoveryLayout& layout = image.layout;
    image.bytes.assign(layout.imageSectors * kSector, '\0');
    std::mt19937_64 random(seed);
    // Protected index q is placed through ImageSectorOfProtected, because protected sectors lie on
    // both sides of the recovery file when it is not last. Each sector with q % 17 == 3 stays
    // zero.
    for (uint64_t q = 0; q < protectedSectors; ++q) {
        if (q % 17 == 3) {
            continue;
        }
        auto* at = reinterpret_cast<uint8_t*>(image.bytes.data()) +
                   layout.ImageSectorOfProtected(q) * kSector;
        for (size_t i = 0; i < kSector; i += 8) {
            const uint64_t word = random();
            std::memcpy(at + i, &word, 8);
        }
    }
    CRecoveryEncoder encoder(layout.imageSectors, recoveryStart, percent);
    EXPECT_EQ(encoder.RecoveryBytes(), layout.recoverySectors * kSector) << encoder.GetError();
    std::vector<std::pair<uint64_t, uint64_t>> blocks; // image sector, count
    // Blocks of 1 to 300 sectors are clipped at recoveryStart so that no block spans the recovery
    // file. With recoveryStart 5700, a block from 5650 drawn as 200 becomes 50, and the next block
    // begins at protected 5700, past the recovery file.
    for (uint64_t q = 0; q < protectedSectors;) {
        uint64_t count = std::min<uint64_t>(1 + random() % 300, protectedSectors - q);
        if (q < recoveryStart) {
            count = std::min(count, recoveryStart - q);
        }
        blocks.emplace_back(layout.ImageSectorOfProtected(q), count);
        q += count;
    }
    // The blocks go to the encoder in random order, so its output must not depend on the order
    // sectors arrive in.
    std::shuffle(blocks.begin(), blocks.end(), random);
    const auto* data = reinterpret_cast<const uint8_t*>(image.bytes.data());
    for (const auto& [sector, count] : blocks) {
        EXPECT_EQ(encoder.AddSectors(sector, data + sector * kSector, count), 0)
            << encoder.GetError();
    }
    auto* recovery = reinterpret_cast<uint8_t*>(image.bytes.data()) + recoveryStart * kSector;
    // The recovery bytes are read out in 100,000-byte pieces, the last one shorter, and written at
    // recoveryStart, which makes the image whole.
    for (uint64_t offset = 0; offset < encoder.RecoveryBytes(); offset += 100'000) {
        const auto bytes =
            static_cast<uint32_t>(std::min<uint64_t>(100'000, encoder.RecoveryBytes() - offset));
        EXPECT_EQ(encoder.ReadAt(offset, recovery + offset, bytes), 0) << encoder.GetError();
    }
    return image;
}

using FDamage = void (*)(const SRecoveryLayout&, std::string&, std::mt19937_64&);

void ZeroSectors(std::string& bytes, uint64_t first, uint64_t count)
{
    std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(first * kSector), count * kSector, '\0');
}

// Zeros imageSectors × 3 / 100 randomly picked single sectors. A sector can be picked twice, so
// slightly fewer may be hit.
void SpreadZeros(const SRecoveryLayout& layout, std::string& bytes, std::mt19937_64& random)
{
    for (uint64_t i = 0; i < layout.imageSectors * 3 / 100; ++i) {
        ZeroSectors(bytes, random() % layout.imageSectors, 1);
    }
}

// The XOR value runs from 1 to 255 and is never 0, so each pick changes one byte. This leaves
// sectors that are damaged yet not zero.
void SpreadNoise(const SRecoveryLayout& layout, std::string& bytes, std::mt19937_64& random)
{
    for (uint64_t i = 0; i < layout.imageSectors * 3 / 100; ++i) {
        const uint64_t sector = random() % layout.imageSectors;
        bytes[sector * kSector + random() % kSector] ^= static_cast<char>(1 + random() % 255);
    }
}

// One run of 8 % of the image, its start drawn below imageSectors − length so the run ends inside
// the image.
void Burst(const SRecoveryLayout& layout, std::string& bytes, std::mt19937_64& random)
{
    const uint64_t length = layout.imageSectors * 8 / 100;
    ZeroSectors(bytes, random() % (layout.imageSectors - length), length);
}

void FirstSectors(const SRecoveryLayout&, std::string& bytes, std::mt19937_64&)
{
    ZeroSectors(bytes, 0, 64);
}

void OwnSectors(const SRecoveryLayout& layout, std::string& bytes, std::mt19937_64& random)
{
    // The first header and table copy, part of the second table, and a stretch of parity.
    ZeroSectors(bytes, layout.recoveryStart, 1 + layout.tableSectors);
    ZeroSectors(bytes, layout.recoveryStart + layout.SecondTableStart(), 1);
    ZeroSectors(bytes, layout.recoveryStart + layout.ParityStart() + random() % layout.codeWords,
                layout.codeWords * 2);
}

void TableSectorTwice(const SRecoveryLayout& layout, std::string& bytes, std::mt19937_64&)
{
    // Both copies of the first table sector: the sectors it lists count as lost.
    ZeroSectors(bytes, layout.recoveryStart + 1, 1);
    ZeroSectors(bytes, layout.recoveryStart + layout.SecondTableStart(), 1);
}

// Drops the last 5 % of the file: for example, 6600 sectors become 6600 − 330 = 6270.
void CutShort(const SRecoveryLayout& layout, std::string& bytes, std::mt19937_64&)
{
    bytes.resize((layout.imageSectors - layout.imageSectors * 5 / 100) * kSector);
}

// A scratch, scattered read errors and the start of the disc: about 7.2 % in all.
void BurstSpreadAndStart(const SRecoveryLayout& layout, std::string& bytes, std::mt19937_64& random)
{
    const uint64_t length = layout.imageSectors * 3 / 100;
    ZeroSectors(bytes, random() % (layout.imageSectors - length), length);
    for (uint64_t i = 0; i < layout.imageSectors * 4 / 100; ++i) {
        ZeroSectors(bytes, random() % layout.imageSectors, 1);
    }
    ZeroSectors(bytes, 0, 64);
}

// Sectors that layer A, decoded alone, would leave lost.
uint64_t LostToLayerAAlone(const SRecoveryLayout& layout, const std::string& whole,
                           const std::string& damaged)
{
    // Every sector whose bytes differ from the undamaged image is marked erased. The layout is
    // then decoded with bParityRows set to 0, so only layer A takes part, and left is what stays
    // lost.
    SRecoveryLayout alone = layout;
    alone.bParityRows = 0;
    std::vector<uint8_t> erased(layout.imageSectors);
    for (uint64_t sector = 0; sector < layout.imageSectors; ++sector) {
        erased[sector] =
            whole.compare(sector * kSector, kSector, damaged, sector * kSector, kSector) != 0;
    }
    uint64_t left = 0;
    DecodeInTurns(alone, erased, nullptr, left);
    return left;
}

// Zeros the first imageSectors × percent × 12 / 1000 sectors, 1.2 times the share. At 10 % of 6600
// sectors that is 792.
void PastTheShare(const SRecoveryLayout& layout, std::string& bytes, std::mt19937_64&)
{
    ZeroSectors(bytes, 0, layout.imageSectors * layout.percent * 12 / 1000);
}

struct SDamageCase
{
    const char* name;
    FDamage damage;
    uint64_t recoveryStartBack; // sectors of the image after the recovery file
};

// Every case here must be fully repaired. The last two put the recovery file 300 protected sectors
// before the end, so protected data lies on both sides of it.
const SDamageCase kRepairable[] = {
    {"spread zeros", SpreadZeros, 0},
    {"spread noise", SpreadNoise, 0},
    {"burst", Burst, 0},
    {"first sectors", FirstSectors, 0},
    {"own sectors", OwnSectors, 0},
    {"cut short", CutShort, 0},
    {"table sector twice", TableSectorTwice, 0},
    {"burst, run not last", Burst, 300},
    {"own sectors, run not last", OwnSectors, 300},
};

class RecoveryRepair : public ::testing::Test
{
protected:
    // Checks `damaged`, repairs it, and expects the undamaged image back, checking whole.
    void ExpectRepaired(const std::string& damaged, const std::string& whole,
                        const std::string& name)
    {
        // Names taken from the caller keep each case's files apart in the one temporary folder.
        const std::string source = temp / (name + ".damaged");
        const std::string out = temp / (name + ".iso");
        WriteFile(source, damaged);
        SRepairReport checked;
        std::string error;
        // Checking first gives the damage count that repair must then report exactly.
        EXPECT_EQ(CheckRecovery(source, {}, checked, error), 0) << error;
        EXPECT_GT(checked.damaged, 0U);
        SRepairReport report;
        ASSERT_EQ(RepairImage(source, out, {}, report, error), 0) << error;
        EXPECT_EQ(report.damaged, checked.damaged);
        EXPECT_EQ(report.rebuilt, report.damaged);
        EXPECT_EQ(report.unrepairable, 0U);
        // Compared with == inside EXPECT_TRUE so that a mismatch does not print both whole images.
        EXPECT_TRUE(ReadFile(out) == whole);
        EXPECT_EQ(CheckRecovery(out, {}, checked, error), 0) << error;
        EXPECT_EQ(checked.damaged, 0U);
    }

    CTempFolder temp;
};

TEST_F(RecoveryRepair, DamageWithinTheShareComesBackByteIdentical)
{
    // The seed rises per case, so each case gets its own image, damage and file names.
    unsigned seed = 1;
    for (const SDamageCase& entry : kRepairable) {
        SCOPED_TRACE(entry.name);
        const uint64_t protectedSectors = 6000;
        const SImage image =
            MakeImage(protectedSectors, protectedSectors - entry.recoveryStartBack, 10, ++seed);
        std::mt19937_64 random(seed);
        std::string damaged = image.bytes;
        entry.damage(image.layout, damaged, random);
        // Stops any case whose damage changed nothing.
        ASSERT_NE(damaged, image.bytes);
        ExpectRepaired(damaged, image.bytes, std::to_string(seed));
    }
}

// Random damage on top of a burst leaves some words of layer A with more lost than their parity
// rows; layer B's words, decoded in turns with A's, bring those back.
TEST_F(RecoveryRepair, BurstSpreadAndStartHealAtTenPercent)
{
    for (const unsigned seed : {21U, 22U}) {
        SCOPED_TRACE(seed);
        const SImage image = MakeImage(28'000, 28'000, 10, seed);
        // Layer B must be laid out, and layer A alone must leave sectors lost; otherwise the case
        // would not exercise layer B.
        ASSERT_EQ(image.layout.bParityRows, kLayerBParityRows);
        std::mt19937_64 random(seed);
        std::string damaged = image.bytes;
        BurstSpreadAndStart(image.layout, damaged, random);
        EXPECT_GT(LostToLayerAAlone(image.layout, image.bytes, damaged), 0U);
        ExpectRepaired(damaged, image.bytes, std::to_string(seed));
    }
}

TEST_F(RecoveryRepair, LayerBRescuesAWordLayerACannot)
{
    const SImage image = MakeImage(6000, 6000, 10, 31);
    const SRecoveryLayout& layout = image.layout;
    ASSERT_EQ(layout.bParityRows, kLayerBParityRows);
    // One more data row of A's word 5 than its parity rows: beyond A alone, one each for B.
    std::string damaged = image.bytes;
    // Protected index row × codeWords + 5 puts each flip in a different row of the same word.
    // Flipping only the first byte is enough for the sector to count as damaged.
    for (uint32_t row = 0; row <= layout.parityRows; ++row) {
        damaged[layout.ImageSectorOfProtected(uint64_t{row} * layout.codeWords + 5) * kSector] ^= 1;
    }
    EXPECT_GT(LostToLayerAAlone(layout, image.bytes, damaged), 0U);
    ExpectRepaired(damaged, image.bytes, "one-word");
}

// A recovery file written in format 1 (layer A alone) over 150 patterned sectors.
TEST_F(RecoveryRepair, FormatOneStillChecksAndRepairs)
{
    // The pattern must be exactly the one the stored format-1 file was made over, or its checksums
    // and parity would not match these sectors.
    std::string whole(150 * kSector, '\0');
    for (size_t q = 0; q < 150; ++q) {
        for (size_t i = 0; i < kSector; ++i) {
            whole[q * kSector + i] = static_cast<char>((q * 31 + i * 7 + ((i * q) >> 5)) & 0xFF);
        }
    }
    whole += ReadFile(std::string(RECOVERY_FIXTURES) + "/format1-150-at-10.recovery");
    SRecoveryLayout layout;
    // The header is the recovery file's first sector, right after the 150 protected ones.
    ASSERT_TRUE(
        ReadRecoveryHeader(reinterpret_cast<const uint8_t*>(whole.data()) + 150 * kSector, layout));
    EXPECT_EQ(layout.version, 1U);
    EXPECT_EQ(layout.Layers(), 1);
    SRepairReport report;
    std::string error;
    WriteFile(temp / "whole", whole);
    ASSERT_EQ(CheckRecovery(temp / "whole", {}, report, error), 0) << error;
    EXPECT_EQ(report.damaged, 0U);

    std::string damaged = whole;
    // Damage lands in the first 5 sectors, the last protected sector and one parity sector, and
    // layer A alone must repair all of it.
    ZeroSectors(damaged, 0, 5);
    ZeroSectors(damaged, 149, 1);
    ZeroSectors(damaged, 150 + layout.ParityStart() + 2, 1);
    ExpectRepaired(damaged, whole, "format1");
}

TEST_F(RecoveryRepair, PastTheShareWritesNothing)
{
    const SImage image = MakeImage(6000, 6000, 10, 7);
    std::mt19937_64 random(7);
    std::string damaged = image.bytes;
    PastTheShare(image.layout, damaged, random);
    const std::string source = temp / "damaged";
    WriteFile(source, damaged);
    SRepairReport report;
    std::string error;
    // Damage past the share is reported as kRepairNotWhole, with the unrepairable sectors counted.
    EXPECT_EQ(CheckRecovery(source, {}, report, error), kRepairNotWhole);
    EXPECT_GT(report.unrepairable, 0U);
    // Repair refuses outright: nothing is rebuilt, and the folder still holds only the source.
    EXPECT_EQ(RepairImage(source, temp / "out.iso", {}, report, error), kRepairNotWhole);
    EXPECT_GT(report.unrepairable, 0U);
    EXPECT_EQ(report.rebuilt, 0U);
    EXPECT_EQ(temp.Names(), std::vector<std::string>{"damaged"});
}

// Reading runs ahead on a thread of its own and writing behind on another: a cancel between
// blocks stops both and leaves no file.
TEST_F(RecoveryRepair, ACancelWhileReadingLeavesNothing)
{
    const SImage image = MakeImage(6000, 6000, 10, 41);
    const std::string source = temp / "image";
    WriteFile(source, image.bytes);
    std::atomic<bool> cancel = false;
    SRepairOptions options;
    options.cancel = &cancel;
    // The callback raises cancel as soon as reading reports progress past zero, so the cancel
    // falls between blocks.
    options.progress = [&](const std::string& step, double fraction) {
        if (step == "Reading" && fraction > 0) {
            cancel = true;
        }
    };
    SRepairReport report;
    std::string error;
    EXPECT_EQ(RepairImage(source, temp / "out.iso", options, report, error), -ECANCELED);
    EXPECT_EQ(temp.Names(), std::vector<std::string>{"image"});
    // Clearing the flag does not let the check through, because the same callback sets it again
    // once reading moves. CheckRecovery therefore also ends with -ECANCELED.
    cancel = false;
    EXPECT_EQ(CheckRecovery(source, options, report, error), -ECANCELED);
}

TEST_F(RecoveryRepair, RefusesAnExistingTargetAndASourceWithoutRecoveryData)
{
    const SImage image = MakeImage(2000, 2000, 10, 3);
    const std::string source = temp / "image";
    WriteFile(source, image.bytes);
    WriteFile(temp / "taken.iso", "mine");
    SRepairReport report;
    std::string error;
    // An existing target is refused and left as it was.
    EXPECT_LT(RepairImage(source, temp / "taken.iso", {}, report, error), 0);
    EXPECT_EQ(ReadFile(temp / "taken.iso"), "mine");

    // 100 sectors of 'x' carry no recovery header, so found stays false and no output is made.
    WriteFile(temp / "plain", std::string(100 * kSector, 'x'));
    EXPECT_EQ(CheckRecovery(temp / "plain", {}, report, error), kRepairNoRecoveryData);
    EXPECT_FALSE(report.found);
    EXPECT_EQ(RepairImage(temp / "plain", temp / "out.iso", {}, report, error),
              kRepairNoRecoveryData);
    EXPECT_FALSE(Exists(temp / "out.iso"));
}

// A header is checked against itself alone, so a made-up one can claim an image of any size:
// one that claims far more sectors than the source holds is no image of this source, and is
// never taken as a reason to allocate for it.
TEST_F(RecoveryRepair, AHeaderClaimingAnImageFarLargerThanTheSourceIsNotTaken)
{
    SRecoveryLayout layout;
    // The header is well formed for 2^40 protected sectors, yet it sits in a file of only 100
    // sectors.
    ASSERT_TRUE(MakeRecoveryLayout(uint64_t{1} << 40, 0, 10, layout));
    std::string bytes(100 * kSector, 'x');
    WriteRecoveryHeader(layout, reinterpret_cast<uint8_t*>(bytes.data()));
    WriteFile(temp / "forged", bytes);
    SRepairReport report;
    std::string error;
    EXPECT_EQ(CheckRecovery(temp / "forged", {}, report, error), kRepairNoRecoveryData);
    EXPECT_EQ(RepairImage(temp / "forged", temp / "out.iso", {}, report, error),
              kRepairNoRecoveryData);
    EXPECT_FALSE(Exists(temp / "out.iso"));
}

TEST_F(RecoveryRepair, FillingAFinishedImageGivesTheStreamedRecoveryFile)
{
    // Runs once with the recovery file last and once with 40 protected sectors after it, at a 20 %
    // share.
    for (const uint64_t back : {uint64_t{0}, uint64_t{40}}) {
        const SImage image = MakeImage(3000, 3000 - back, 20, 11);
        std::string blank = image.bytes;
        // Blanking the recovery sectors and filling them again must reproduce the bytes the
        // streaming encoder wrote in MakeImage.
        ZeroSectors(blank, image.layout.recoveryStart, image.layout.recoverySectors);
        const std::string path = temp / "filled";
        WriteFile(path, blank);
        std::string error;
        ASSERT_EQ(FillRecoveryInImage(path, image.layout.recoveryStart, 20, error), 0) << error;
        EXPECT_TRUE(ReadFile(path) == image.bytes);
        // A start at imageSectors, past the image's end, must fail and give a reason.
        EXPECT_LT(FillRecoveryInImage(path, image.layout.imageSectors, 20, error), 0);
        EXPECT_NE(error, "");
    }
}

TEST(RecoveryEncoder, RefusesWhatBreaksTheImage)
{
    SRecoveryLayout layout;
    // 1000 protected sectors, with the recovery file starting at image sector 900.
    ASSERT_TRUE(MakeRecoveryLayout(1000, 900, 10, layout));
    CRecoveryEncoder encoder(layout.imageSectors, 900, 10);
    const std::vector<uint8_t> sectors(4 * kSector, 1);
    EXPECT_LT(encoder.AddSectors(898, sectors.data(), 4), 0); // runs into the recovery file
    // Starts two sectors before the image's end yet adds four.
    EXPECT_LT(encoder.AddSectors(layout.imageSectors - 2, sectors.data(), 4), 0);
    EXPECT_EQ(encoder.AddSectors(0, sectors.data(), 4), 0);
    // Sector 3 was already added by the call above, which covered sectors 0 to 3.
    EXPECT_LT(encoder.AddSectors(3, sectors.data(), 1), 0); // twice
    std::vector<uint8_t> out(kSector);
    // ReadAt needs every protected sector first, and only four were given.
    EXPECT_LT(encoder.ReadAt(0, out.data(), kSector), 0); // sectors missing
    EXPECT_NE(encoder.GetError(), "");

    // An image size no protected size lays out.
    uint64_t unfitSectors = layout.imageSectors;
    // Steps up from a laid-out size until the largest fitting protected count plus its recovery no
    // longer equals the size. That gives an image size no layout fills exactly.
    while (ProtectedSectorsFitting(unfitSectors, 10) +
               RecoverySectors(ProtectedSectorsFitting(unfitSectors, 10), 10) ==
           unfitSectors) {
        ++unfitSectors;
    }
    CRecoveryEncoder unfit(unfitSectors, 900, 10);
    // The encoder signals the bad size by offering no recovery bytes and refusing sectors.
    EXPECT_EQ(unfit.RecoveryBytes(), 0U);
    EXPECT_LT(unfit.AddSectors(0, sectors.data(), 1), 0);
    EXPECT_NE(unfit.GetError(), "");
}

} // namespace
