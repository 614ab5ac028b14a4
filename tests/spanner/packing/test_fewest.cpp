#include "spanner/packing/BinLowerBound.h"
#include "spanner/packing/CFewestBins.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

namespace {

// Every item in exactly one bin, and no bin over capacity.
void ExpectValidPacking(const std::vector<std::vector<size_t>>& bins,
                        const std::vector<int64_t>& sizes, int64_t capacity)
{
    std::vector<int> seen(sizes.size(), 0);
    for (const auto& bin : bins) {
        EXPECT_FALSE(bin.empty());
        int64_t load = 0;
        for (const size_t item : bin) {
            ASSERT_LT(item, sizes.size());
            ++seen[item];
            load += sizes[item];
        }
        EXPECT_LE(load, capacity);
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(sizes.size()));
}

CFewestBins::Options Quick(uint32_t seed = 1)
{
    CFewestBins::Options options;
    options.seed = seed;
    options.timeLimit = std::chrono::milliseconds(5000);
    return options;
}

std::vector<int64_t> RandomSizes(uint32_t seed, size_t n, int64_t low, int64_t high)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> draw(low, high);
    std::vector<int64_t> sizes(n);
    for (int64_t& size : sizes) {
        size = draw(random);
    }
    return sizes;
}

// The fewest bins by trying every assignment (small sets only).
size_t Optimum(const std::vector<int64_t>& sizes, int64_t capacity)
{
    std::vector<int64_t> loads;
    size_t best = sizes.size();
    const auto place = [&](size_t i, const auto& self) -> void {
        if (loads.size() >= best) {
            return;
        }
        if (i == sizes.size()) {
            best = loads.size();
            return;
        }
        // By index: the recursion grows the list.
        for (size_t b = 0; b < loads.size(); ++b) {
            if (loads[b] + sizes[i] <= capacity) {
                loads[b] += sizes[i];
                self(i + 1, self);
                loads[b] -= sizes[i];
            }
        }
        loads.push_back(sizes[i]);
        self(i + 1, self);
        loads.pop_back();
    };
    place(0, place);
    return best;
}

} // namespace

TEST(BinLowerBound, NeverAboveTheOptimumOfSmallRandomSets)
{
    // Sizes around a quarter, a third and a half of a bin, where the bounds differ most.
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        const std::vector<int64_t> sizes = RandomSizes(seed, 9, 20 + seed % 10, 60);
        const int64_t optimum = static_cast<int64_t>(Optimum(sizes, 100));
        ASSERT_LE(BinLowerBound(sizes, 100), optimum) << "seed " << seed;
        ASSERT_LE(BinLowerBoundDff(sizes, 100), optimum) << "seed " << seed;
        ASSERT_LE(BinLowerBoundCardinality(sizes, 100), optimum) << "seed " << seed;
    }
}

TEST(BinLowerBound, CountsBigItemsAndWhatTheyLeaveFree)
{
    struct Case
    {
        const char* name;
        std::vector<int64_t> sizes;
        int64_t capacity;
        int64_t l2;
        int64_t bound; // with the pairing of items above a third
    };
    const Case cases[] = {
        {"nothing needs no bin", {}, 10, 0, 0},
        {"zero sizes need no bin", {0, 0}, 10, 0, 0},
        {"total alone", {3, 3, 3, 3}, 10, 2, 2},
        {"three items above half need three bins, not two", {6, 6, 6}, 10, 3, 3},
        // The 6s leave 4 each, too little for a 5: the 5s need bins of their own.
        {"what the big items leave is too small", {6, 6, 5, 5}, 10, 3, 3},
        {"a bin exactly full", {10, 10}, 10, 2, 2},
        {"a half is not above half", {5, 5, 5, 5}, 10, 2, 2},
        // Two of five 40s share a bin, never three: the sizes alone would allow two bins.
        {"items above a third go at most two to a bin", {40, 40, 40, 40, 40}, 100, 2, 3},
        {"big items pair with small ones", {70, 60, 40, 30}, 100, 2, 2},
        {"no capacity: one bin each", {1, 2}, 0, 2, 2},
        // Three items fit a bin only with two 31s among them: one bin of three at most.
        {"the counts limit the bins of three",
         {31, 31, 31, 36, 36, 36, 36, 36, 36, 36, 36, 36},
         100,
         5,
         6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BinLowerBoundL2(c.sizes, c.capacity), c.l2) << c.name;
        EXPECT_EQ(BinLowerBound(c.sizes, c.capacity), c.bound) << c.name;
    }
}

TEST(FewestBins, ImprovesOnFirstFitDecreasingDownToTheOptimum)
{
    struct Case
    {
        const char* name;
        std::vector<int64_t> sizes;
        int64_t capacity;
        size_t firstFit;
        size_t optimum;
    };
    const Case cases[] = {
        {"5+3+2 and 4+4+2", {5, 4, 4, 3, 2, 2}, 10, 3, 2},
        {"3+2+2 twice", {3, 3, 2, 2, 2, 2}, 7, 3, 2},
        // Three bins of 44+34+22 and three of 33+33+34: first fit pairs the 44s.
        {"six full bins",
         {44, 44, 44, 34, 34, 34, 34, 34, 34, 33, 33, 33, 33, 33, 33, 22, 22, 22},
         100,
         7,
         6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CFewestBins::FirstFitDecreasing(c.sizes, c.capacity).size(), c.firstFit)
            << c.name;
        const CFewestBins::Result result = CFewestBins::Pack(c.sizes, c.capacity, Quick());
        EXPECT_EQ(result.bins.size(), c.optimum) << c.name;
        EXPECT_EQ(result.lowerBound, static_cast<int64_t>(c.optimum)) << c.name;
        ExpectValidPacking(result.bins, c.sizes, c.capacity);
    }
}

TEST(FewestBins, SearchSavesTheBinTheQuickPackingsLeave)
{
    // 200 items of 31..58 % of a bin, as large video files on DVDs: on these sets every quick
    // packing ends one bin above the bound, and the search must find the packing that meets it.
    for (const uint32_t seed : {3u, 4u, 9u, 10u, 11u}) {
        const std::vector<int64_t> sizes = RandomSizes(seed, 200, 31000, 58000);
        const int64_t capacity = 100000;
        const CFewestBins::Result result = CFewestBins::Pack(sizes, capacity, Quick());
        ExpectValidPacking(result.bins, sizes, capacity);
        const size_t quick = std::min({CFewestBins::FirstFitDecreasing(sizes, capacity).size(),
                                       CFewestBins::BestFitDecreasing(sizes, capacity).size(),
                                       CFewestBins::PairedFit(sizes, capacity).size(),
                                       CFewestBins::FullestFit(sizes, capacity).size()});
        EXPECT_EQ(static_cast<int64_t>(quick), result.lowerBound + 1) << seed;
        EXPECT_EQ(static_cast<int64_t>(result.bins.size()), result.lowerBound) << seed;
    }
}

TEST(FewestBins, EdgeSizes)
{
    // An item of exactly the capacity, empty items, and an empty list.
    const std::vector<int64_t> sizes{10, 0, 0, 7, 3};
    const CFewestBins::Result result = CFewestBins::Pack(sizes, 10, Quick());
    EXPECT_EQ(result.bins.size(), 2u);
    ExpectValidPacking(result.bins, sizes, 10);

    EXPECT_TRUE(CFewestBins::Pack({}, 10, Quick()).bins.empty());
}

TEST(FewestBins, LargeRandomSetsStayValidAndNeverWorseThanFirstFit)
{
    for (const uint32_t seed : {1u, 2u, 3u}) {
        const std::vector<int64_t> sizes = RandomSizes(seed, 300, 1000, 60000);
        const int64_t capacity = 100000;
        const CFewestBins::Result result = CFewestBins::Pack(sizes, capacity, Quick(seed));
        ExpectValidPacking(result.bins, sizes, capacity);
        EXPECT_LE(result.bins.size(), CFewestBins::FirstFitDecreasing(sizes, capacity).size());
        EXPECT_LE(result.bins.size(), CFewestBins::BestFitDecreasing(sizes, capacity).size());
        ExpectValidPacking(CFewestBins::PairedFit(sizes, capacity), sizes, capacity);
        ExpectValidPacking(CFewestBins::FullestFit(sizes, capacity), sizes, capacity);
        EXPECT_GE(static_cast<int64_t>(result.bins.size()), result.lowerBound);
    }
    // Bins of dozens of items, more than the fullest fit tries for each bin's best pair.
    const std::vector<int64_t> small = RandomSizes(4, 3000, 1400, 1700);
    ExpectValidPacking(CFewestBins::FullestFit(small, 100000), small, 100000);
}

TEST(FewestBins, SameSeedSameBins)
{
    // Items of 35..65 % of a bin: the bound is rarely met, so the search runs until it gives
    // up, and must give up at the same place.
    const std::vector<int64_t> sizes = RandomSizes(7, 60, 35, 65);
    CFewestBins::Options options = Quick(42);
    options.maxFailedTries = 20;
    const auto first = CFewestBins::Pack(sizes, 100, options);
    const auto second = CFewestBins::Pack(sizes, 100, options);
    EXPECT_FALSE(first.timedOut);
    EXPECT_EQ(first.bins, second.bins);
}
