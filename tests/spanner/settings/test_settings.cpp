#include "platform/common/CIniProfile.h"
#include "spanner/settings/SpannerSettings.h"
#include "tests/support/CTempFolder.h"

#include <cstdlib>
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

TEST(SpannerSettings, TheProfileStaysOutOfAnInstalledProgramsFolder)
{
    CTempFolder root;
    const std::string config = root.Folder("config");
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string savedValue = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    // A portable copy keeps its profile beside it; an installed program (data in
    // ../share/mavrel) uses the config folder even where its own folder is writable.
    const std::string portable = root.Folder("portable");
    root.File("portable/stub.irp", 1);
    EXPECT_EQ(SpannerProfilePathIn(portable), portable + "/mavrel.ini");

    const std::string installed = root.Folder("usr/bin");
    root.File("usr/share/mavrel/stub.irp", 1);
    EXPECT_EQ(SpannerProfilePathIn(installed), config + "/mavrel/mavrel.ini");
    EXPECT_TRUE(std::filesystem::is_directory(config + "/mavrel"));

    if (saved) {
        setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

// Recovery data is off unless the profile asks; its share is kept while off, and a share out of
// bounds is not taken.
TEST(SpannerSettings, RecoveryIsOffByDefaultAndItsShareIsBounded)
{
    CIniProfile profile;
    SpannerSettings settings = LoadSpannerSettings(profile);
    EXPECT_FALSE(settings.choices.addRecovery);
    EXPECT_EQ(settings.choices.recoveryPercent, 10);
    EXPECT_EQ(RecoveryShare(settings.choices), 0);

    settings.choices.recoveryPercent = 25;
    StoreSpannerSettings(settings, profile);
    EXPECT_EQ(LoadSpannerSettings(profile).choices.recoveryPercent, 25);
    settings.choices.addRecovery = true;
    StoreSpannerSettings(settings, profile);
    EXPECT_EQ(RecoveryShare(LoadSpannerSettings(profile).choices), 25);

    for (const int bad : {0, 51, -3}) {
        profile.SetInt("Setup", "Recovery Percent", bad);
        EXPECT_EQ(LoadSpannerSettings(profile).choices.recoveryPercent, 10) << bad;
        EXPECT_FALSE(RecoveryPercentRefusal(bad).empty());
    }
    // A burning project holds none, whatever the profile says.
    settings.choices.useInternal = false;
    settings.choices.useIrp = true;
    EXPECT_EQ(RecoveryShare(settings.choices), 0);
}
