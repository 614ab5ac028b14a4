/*
 * Checks the sizing functions against the layouts MakeRecoveryLayout builds. Recovery size must
 * grow with protected size, whole-disc images must be filled close to the chosen share, and
 * out-of-range inputs must give nothing. The recovery header must round-trip, and its checksum
 * must be CRC-32C. ExpectSoundLayout holds the invariants each layout must keep and is run from
 * both size tests.
 */
#include "platform/recovery/RecoveryCode.h"
#include "platform/recovery/RecoveryLayout.h"

#include <gtest/gtest.h>

namespace {

// Shares from 1 % to 50 %; 51 % already gives no recovery sectors.
constexpr int kPercents[] = {1, 5, 10, 33, 50};

// A word has at most 255 rows, and the data rows cover the protected sectors with less than one
// row spare. Parity ends before the second table, and the table has an entry for every image
// sector. Layer B, when present, needs at least kLeastRowsBesideB rows of A parity.
void ExpectSoundLayout(uint64_t protectedSectors, int percent)
{
    SRecoveryLayout layout;
    ASSERT_TRUE(MakeRecoveryLayout(protectedSectors, 0, percent, layout))
        << protectedSectors << " at " << percent;
    EXPECT_GE(layout.parityRows, 1U);
    EXPECT_LE(layout.dataRows + layout.parityRows, 255U);
    EXPECT_GE(uint64_t{layout.dataRows} * layout.codeWords, protectedSectors);
    EXPECT_LT(uint64_t{layout.dataRows - 1} * layout.codeWords, protectedSectors);
    EXPECT_LE(layout.ParityEnd(), layout.SecondTableStart());
    EXPECT_GE(layout.tableSectors * kTableEntriesPerSector, layout.imageSectors);
    if (layout.bParityRows > 0) {
        EXPECT_GE(layout.parityRows, kLeastRowsBesideB);
        EXPECT_LE(layout.bDataRows + layout.bParityRows, 255U);
        EXPECT_GE(uint64_t{layout.bDataRows} * layout.bWords, protectedSectors);
    }
}

} // namespace

TEST(RecoverySizes, MonotoneAndLaidOutForEverySmallImage)
{
    for (const int percent : kPercents) {
        uint64_t previous = 0;
        // Tries every protected size from 1 to 6000 at each share; the recovery size never shrinks
        // as p grows.
        for (uint64_t p = 1; p <= 6000; ++p) {
            const uint64_t r = RecoverySectors(p, percent);
            ASSERT_GE(r, previous) << p << " at " << percent;
            previous = r;
            ExpectSoundLayout(p, percent);
        }
    }
}

TEST(RecoverySizes, ShareOfWholeDiscImages)
{
    // CD, DVD, DVD DL, BD, BD DL in sectors.
    for (const uint64_t total :
         {359'846ULL, 2'295'104ULL, 4'173'824ULL, 12'219'392ULL, 24'438'784ULL}) {
        for (const int percent : kPercents) {
            // p is the largest protected size that fits: p plus its recovery fits the disc, while
            // p + 1 plus its recovery does not.
            const uint64_t p = ProtectedSectorsFitting(total, percent);
            const uint64_t r = RecoverySectors(p, percent);
            EXPECT_LE(p + r, total);
            EXPECT_GT(p + 1 + RecoverySectors(p + 1, percent), total);
            const double share = static_cast<double>(r) / static_cast<double>(p + r);
            // A tolerance of 0.0005 allows 0.05 percentage points, so 9.95 % to 10.05 % at a 10 %
            // share.
            EXPECT_NEAR(share, percent / 100.0, 0.0005) << total << " at " << percent;
            ExpectSoundLayout(p, percent);
            // Besides the headers and tables, the share is parity but for less than one row.
            SRecoveryLayout layout;
            ASSERT_TRUE(MakeRecoveryLayout(p, p, percent, layout));
            EXPECT_LT(layout.SecondTableStart() - layout.ParityEnd(), layout.parityRows);
            if (percent >= 10) {
                EXPECT_EQ(layout.bParityRows, kLayerBParityRows);
                EXPECT_GT(static_cast<double>(layout.ParityEnd() - layout.ParityStart()) /
                              static_cast<double>(r),
                          0.95);
            }
        }
    }
}

TEST(RecoverySizes, NothingForNothingOrAShareOutOfRange)
{
    EXPECT_EQ(RecoverySectors(0, 10), 0U);
    EXPECT_EQ(RecoverySectors(1000, 0), 0U);
    EXPECT_EQ(RecoverySectors(1000, 51), 0U);
    EXPECT_EQ(ProtectedSectorsFitting(5, 10), 0U); // too small even for one protected sector
    EXPECT_EQ(ProtectedSectorsFitting(100000, 60), 0U);
    EXPECT_EQ(ProtectedSectorsFitting(0, 10), 0U);
}

TEST(RecoveryHeader, RoundTripsAndRefusesDamage)
{
    SRecoveryLayout layout;
    ASSERT_TRUE(MakeRecoveryLayout(123'456, 120'000, 10, layout));
    uint8_t sector[kRecoverySectorBytes];
    WriteRecoveryHeader(layout, sector);
    SRecoveryLayout read;
    ASSERT_TRUE(ReadRecoveryHeader(sector, read));
    EXPECT_EQ(read.imageSectors, layout.imageSectors);
    EXPECT_EQ(read.recoveryStart, 120'000U);
    EXPECT_EQ(read.codeWords, layout.codeWords);
    // Flipping one bit at the first byte, the last byte or inside the sector must make the header
    // unreadable.
    for (const size_t at : {size_t{0}, size_t{20}, size_t{1000}, size_t{2047}}) {
        uint8_t damaged[kRecoverySectorBytes];
        std::copy(sector, sector + kRecoverySectorBytes, damaged);
        damaged[at] ^= 0x40;
        EXPECT_FALSE(ReadRecoveryHeader(damaged, read)) << at;
    }
}

TEST(RecoveryChecksum, IsStandardCrc32c)
{
    // The nine ASCII digits are the usual check input for a CRC, so one known value pins down the
    // whole algorithm.
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(SectorCrc(text, sizeof text), 0xE3069283U);
}
