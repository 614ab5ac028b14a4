#include "platform/common/CIniProfile.h"
#include "spanner/settings/SpannerSettings.h"

#include <filesystem>
#include <gtest/gtest.h>

TEST(SpannerSettings, FirstRunGivesTheDefaultsAndAnEmptyDiskSizeIsStoredAsZero)
{
    CIniProfile empty;
    EXPECT_FALSE(empty.Load(
        (std::filesystem::temp_directory_path() / "mavrel-ini-does-not-exist.ini").string()));
    SpannerSettings settings = LoadSpannerSettings(empty);
    EXPECT_EQ(settings.diskSize, "4481");
    EXPECT_TRUE(settings.choices.useInternal && settings.choices.useUdf &&
                settings.choices.launchBurner);
    EXPECT_FALSE(settings.choices.useIrp || settings.choices.useIso || settings.choices.useJoliet ||
                 settings.choices.useIso1999);
    EXPECT_EQ(settings.outputDirectory.back(), '/');

    settings.diskSize = "";
    settings.choices.useIso = true; // two buttons of one group stay as they are
    CIniProfile profile;
    StoreSpannerSettings(settings, profile);
    const SpannerSettings again = LoadSpannerSettings(profile);
    EXPECT_EQ(again.diskSize, "0");
    EXPECT_TRUE(again.choices.useInternal && again.choices.useIso);
    EXPECT_EQ(WithClosingSlash("/tmp"), "/tmp/");
    EXPECT_EQ(WithClosingSlash("/tmp/"), "/tmp/");
    EXPECT_EQ(WithClosingSlash(""), "/");
}
