#include "platform/common/CIniProfile.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CUnprivileged.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct SPlantedCase
{
    const char* what;
    bool chained; // our own link points at the planted one
};

// Keeps the case's name, not a dump of its bytes, in test listings.
void PrintTo(const SPlantedCase& c, std::ostream* out)
{
    *out << c.what;
}

class IniProfilePlantedLink : public ::testing::TestWithParam<SPlantedCase>
{
};

} // namespace

// A profile in a shared sticky folder: another user plants "mavrel.ini -> victim" there. Saving
// must not write through that link into a file the other user could not touch.
TEST_P(IniProfilePlantedLink, IsNotFollowedAndTheRefusalNamesIt)
{
    CTempFolder dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string shared = dir.Folder("shared");
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string victim = dir.Path("victim");
    std::ofstream(victim) << "secret\n";
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    const std::string planted = shared + "/planted.ini";
    {
        CUnprivileged unprivileged;
        if (!unprivileged.Active()) {
            GTEST_SKIP() << "root could not step down to nobody";
        }
        ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    }
    std::string profilePath = planted;
    if (GetParam().chained) {
        profilePath = dir.Path("mine.ini");
        ASSERT_EQ(symlink(planted.c_str(), profilePath.c_str()), 0);
    }
    CIniProfile profile;
    profile.SetInt("Setup", "Max Disk Size", 8150);
    std::string refused;
    EXPECT_FALSE(profile.Save(profilePath, &refused));
    EXPECT_NE(refused.find(planted), std::string::npos) << refused;
    EXPECT_NE(refused.find("another user"), std::string::npos) << refused;
    EXPECT_EQ(Read(victim), "secret\n");
    EXPECT_TRUE(std::filesystem::is_symlink(planted));
}

INSTANTIATE_TEST_SUITE_P(Links, IniProfilePlantedLink,
                         ::testing::Values(SPlantedCase{"planted", false},
                                           SPlantedCase{"behindOurOwn", true}),
                         [](const auto& item) { return std::string(item.param.what); });
