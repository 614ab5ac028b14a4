#include "spanner/packing/BinLowerBound.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace {

int64_t CeilDiv(int64_t a, int64_t b)
{
    return a <= 0 ? 0 : (a + b - 1) / b;
}

} // namespace

int64_t BinLowerBoundVolume(std::span<const int64_t> sizes, int64_t capacity)
{
    if (capacity <= 0) {
        return static_cast<int64_t>(sizes.size());
    }
    int64_t total = 0;
    for (const int64_t size : sizes) {
        total += size;
    }
    return CeilDiv(total, capacity);
}

int64_t BinLowerBoundL2(std::span<const int64_t> sizes, int64_t capacity)
{
    if (capacity <= 0) {
        return static_cast<int64_t>(sizes.size());
    }
    // Descending, so each threshold K splits the list into prefix ranges.
    std::vector<int64_t> sorted(sizes.begin(), sizes.end());
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    const size_t n = sorted.size();
    std::vector<int64_t> prefix(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        prefix[i + 1] = prefix[i] + sorted[i];
    }
    // First index whose size is at most `limit`.
    const auto firstAtMost = [&](int64_t limit) {
        return static_cast<size_t>(
            std::lower_bound(sorted.begin(), sorted.end(), limit, std::greater<>()) -
            sorted.begin());
    };
    const size_t aboveHalf = firstAtMost(capacity / 2);

    // K = 0 (all items), then every distinct size of at most half a bin.
    std::vector<int64_t> thresholds{0};
    for (size_t i = aboveHalf; i < n; ++i) {
        if (sorted[i] > 0 && (thresholds.back() != sorted[i])) {
            thresholds.push_back(sorted[i]);
        }
    }
    int64_t best = 0;
    for (const int64_t k : thresholds) {
        // J1: larger than C - K; J2: above C/2 up to C - K; J3: from K up to C/2.
        const size_t endJ1 = firstAtMost(capacity - k);
        const size_t endJ3 = static_cast<size_t>(
            std::upper_bound(sorted.begin(), sorted.end(), k, std::greater<>()) - sorted.begin());
        const int64_t countJ2 = static_cast<int64_t>(aboveHalf - endJ1);
        const int64_t sumJ2 = prefix[aboveHalf] - prefix[endJ1];
        const int64_t sumJ3 = prefix[endJ3] - prefix[aboveHalf];
        const int64_t bound = static_cast<int64_t>(aboveHalf) +
                              CeilDiv(sumJ3 - (countJ2 * capacity - sumJ2), capacity);
        best = std::max(best, bound);
    }
    return best;
}

int64_t BinLowerBoundLargeItems(std::span<const int64_t> sizes, int64_t capacity)
{
    if (capacity <= 0) {
        return static_cast<int64_t>(sizes.size());
    }
    std::vector<int64_t> large;
    for (const int64_t size : sizes) {
        // Above a third: three of them never fit one bin.
        if (size * 3 > capacity) {
            large.push_back(size);
        }
    }
    std::sort(large.begin(), large.end());
    // The largest left takes the smallest left when both fit; this pairs as many as can be.
    int64_t bins = 0;
    size_t low = 0;
    size_t high = large.size();
    while (low < high) {
        --high;
        if (low < high && large[low] + large[high] <= capacity) {
            ++low;
        }
        ++bins;
    }
    return bins;
}

int64_t BinLowerBound(std::span<const int64_t> sizes, int64_t capacity)
{
    return std::max(BinLowerBoundL2(sizes, capacity), BinLowerBoundLargeItems(sizes, capacity));
}
