#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Packs items of known sizes into the fewest bins it can find: the best of a few quick packings
// (first-fit and best-fit decreasing, large items paired, fullest bin first), then a search
// that takes two bins apart and swaps their items with the other bins' until they fit one bin,
// a bin fewer each time, until the count meets the lower bound, the time runs out, or a few
// tries in a row find nothing. The same seed gives the same result unless the time runs out.
class CFewestBins
{
public:
    struct Options
    {
        uint32_t seed = 1;
        // Bounds the whole command: the search, then the measuring of its disks.
        std::chrono::milliseconds timeLimit{2000};
        // The clock the limit is read from; empty: the steady clock (tests give their own).
        std::function<std::chrono::steady_clock::time_point()> clock;
        // Tries in a row that may fail to save a bin before the search gives up.
        int maxFailedTries = 3;
        const std::atomic<bool>* cancel = nullptr;
        // Called when the best count improves, with the count and the bound.
        std::function<void(size_t bins, int64_t bound)> onProgress;
    };

    struct Result
    {
        std::vector<std::vector<size_t>> bins; // item indexes per bin
        int64_t lowerBound = 0;
        bool timedOut = false;
    };

    // Every size must be at most `capacity` and not negative.
    static Result Pack(std::span<const int64_t> sizes, int64_t capacity, const Options& options);
    // For bins that hold costs other than the sizes a bound was computed on: `quickBound` is
    // cheap and weak, `fullBound()` the best known, asked for only when the first packing
    // misses the quick one.
    static Result Pack(std::span<const int64_t> sizes, int64_t capacity, int64_t quickBound,
                       const std::function<int64_t()>& fullBound, const Options& options);

    static std::vector<std::vector<size_t>> FirstFitDecreasing(std::span<const int64_t> sizes,
                                                               int64_t capacity);
    static std::vector<std::vector<size_t>> BestFitDecreasing(std::span<const int64_t> sizes,
                                                              int64_t capacity);
    // The items above a third of a bin paired into the fewest bins, then the others best fit.
    static std::vector<std::vector<size_t>> PairedFit(std::span<const int64_t> sizes,
                                                      int64_t capacity);
    // One bin at a time: the largest item left, the one or two that fill its room most, then
    // the largest that still fit.
    static std::vector<std::vector<size_t>> FullestFit(std::span<const int64_t> sizes,
                                                       int64_t capacity);
};
