// The texts and figures the window shows for a burn, the speed list's texts and the media
// names.

#include "burner/session/ProgressText.h"
#include "burner/session/RecorderSelection.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressText, ActionTexts)
{
    BurnProgressInfo info{};
    const struct
    {
        int32_t action;
        int32_t start, written, count;
        std::string text;
    } cases[] = {
        {0, 0, 0, 0, "Validating current media..."},
        {3, 0, 0, 0, "Optimizing laser intensity..."},
        {4, 1000, 1500, 2000, "Burn progress: 25%"},
        {4, 1000, 1000, 2000, "Progress"}, // nothing written yet
        {4, 0, 0, 0, "Progress"},          // an event without figures divides by nothing
        // A dual-layer BD: 100 times the sectors still fits the 64-bit product.
        {4, 0, 24000000, 24000000, "Burn progress: 100%"},
        {4, 0, 23999999, 24000000, "Burn progress: 99%"},
        {6, 0, 0, 0, ""},
        {8, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        info.startLba = c.start;
        info.lastWrittenLba = c.written;
        info.sectorCount = c.count;
        EXPECT_EQ(BurnActionText(c.action, info), c.text);
    }
}

TEST(ProgressText, ClockShowsMinutesUncapped)
{
    EXPECT_EQ(ClockText(0), "0:00");
    EXPECT_EQ(ClockText(-7), "0:00");
    EXPECT_EQ(ClockText(59), "0:59");
    EXPECT_EQ(ClockText(150), "2:30");
    EXPECT_EQ(ClockText(3600), "60:00");
}

TEST(BurnClock, RaisesTotalFinalizesAndVerifies)
{
    SBurnClock clock;
    clock.Set(100, 150);
    EXPECT_EQ(clock.totalSeconds, 150);
    EXPECT_EQ(clock.remainingSeconds, 150);

    // Finalization adds 10 seconds per event; the countdown shows them a tick later.
    clock.Set(100, 5);
    clock.Finalizing();
    clock.Tick();
    EXPECT_EQ(clock.remainingSeconds, 14);
    clock.Set(100, 5);
    clock.Finalizing();
    clock.Finalizing();
    clock.Tick();
    EXPECT_EQ(clock.remainingSeconds, 24);

    // Verifying: little left means the old total again; the total doubles either way.
    clock.Set(300, 20);
    clock.Verifying();
    EXPECT_EQ(clock.remainingSeconds, 300);
    EXPECT_EQ(clock.totalSeconds, 600);
    clock.EndVerifying();
    clock.Set(300, 40);
    clock.Verifying();
    EXPECT_EQ(clock.remainingSeconds, 40);
    EXPECT_EQ(clock.totalSeconds, 600);

    // The countdown runs on below zero; the text stays 0:00.
    clock.Set(10, 0);
    clock.Tick();
    EXPECT_EQ(clock.remainingSeconds, -1);
    EXPECT_EQ(ClockText(clock.remainingSeconds), "0:00");
}

TEST(RecorderSelection, SpeedAndMediaNames)
{
    EXPECT_EQ(SpeedText(7140, 680), "11X"); // 10.5 times single speed
    EXPECT_EQ(SpeedText(7133, 680), "10X"); // 10.49 times
    EXPECT_EQ(SpeedText(75 * 48, 75), "48X");

    EXPECT_EQ(MediaTypeName(0), "Unknown Media Type");
    EXPECT_EQ(MediaTypeName(2), "CD-R");
    EXPECT_EQ(MediaTypeName(12), "random-access writes");
    EXPECT_EQ(MediaTypeName(19), "Blu-RE");
    EXPECT_EQ(MediaTypeName(20), "Unknown Media Type");
    EXPECT_EQ(MediaTypeName(-1), "Unknown Media Type");
}

} // namespace
