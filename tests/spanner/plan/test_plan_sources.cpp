// What a saved plan may name: sources from the root only, and a plan no larger than its limit.
#include "spanner/plan/PlanJson.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string PlanNaming(const std::string& source)
{
    SPlanSetup setup;
    setup.identity = {std::string(32, 'a'), 1700000000};
    setup.choices.useIso = true;
    setup.choices.useJoliet = true;
    DiskLayout disk;
    disk.entries.push_back({"/home/u/kept.txt", "kept.txt", 3, 1700000000, false});
    disk.entries.push_back({source, "b.txt", 3, 1700000000, false});
    return PlanToJson(int64_t{700} << 20, 0, "", {disk}, std::nullopt, &setup);
}

} // namespace

// A relative source would be looked up from wherever the program runs: the entry is named.
TEST(PlanSources, RelativeSourcesAreRefusedByEntry)
{
    for (const char* source : {"b.txt", "./b.txt", "../../etc/passwd", "~/b.txt"}) {
        SCOPED_TRACE(source);
        std::string error;
        EXPECT_FALSE(PlanFromJson(PlanNaming(source), error));
        EXPECT_NE(error.find("entry 1 of disk 0"), std::string::npos) << error;
        EXPECT_NE(error.find(source), std::string::npos) << error;
    }
    std::string error;
    const std::optional<SSavedPlan> saved = PlanFromJson(PlanNaming("/srv/b.txt"), error);
    ASSERT_TRUE(saved) << error;
    EXPECT_EQ(saved->plan[0].entries[1].sourcePath, "/srv/b.txt");
}

// Parsing takes several times a plan's size: one past the limit is refused before that.
TEST(PlanSources, APlanPastTheLimitIsRefusedUnread)
{
    std::string text = PlanNaming("/srv/b.txt");
    const size_t end = text.rfind('}');
    text.insert(end, kMaxPlanBytes + 1 - text.size(), ' ');
    std::string error;
    EXPECT_FALSE(PlanFromJson(std::move(text), error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    EXPECT_LE(kMaxPlanBytes, uint64_t{1} << 30) << "a plan this large exhausts the memory";
}
