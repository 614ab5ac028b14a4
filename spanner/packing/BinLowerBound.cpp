#include "spanner/packing/BinLowerBound.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

namespace {

// The largest k of the rounding functions tried.
constexpr int64_t kDffMaxK = 12;

int64_t CeilDiv(int64_t a, int64_t b)
{
    return a <= 0 ? 0 : (a + b - 1) / b;
}

// The sizes above 0, smallest first. Empty items need no bin of their own (they go with any
// other), so the bounds count only the others.
std::vector<int64_t> NonEmptyAscending(std::span<const int64_t> sizes)
{
    std::vector<int64_t> sorted;
    std::copy_if(sizes.begin(), sizes.end(), std::back_inserter(sorted),
                 [](int64_t size) { return size > 0; });
    std::sort(sorted.begin(), sorted.end());
    return sorted;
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

int64_t BinLowerBoundDff(std::span<const int64_t> sizes, int64_t capacity)
{
    if (capacity <= 0) {
        return static_cast<int64_t>(sizes.size());
    }
    const std::vector<int64_t> sorted = NonEmptyAscending(sizes);
    const size_t n = sorted.size();
    // Thresholds eps: 0 and every distinct size of at most half a bin.
    std::vector<int64_t> thresholds{0};
    for (const int64_t size : sorted) {
        if (2 * size <= capacity && size != thresholds.back()) {
            thresholds.push_back(size);
        }
    }
    // An item above C - eps counts 1, one below eps 0, the others x = s / C count x when
    // (k + 1) x is whole, else floor((k + 1) x) / k. What an item adds does not depend on eps,
    // so for each k the sums over a range of sizes come from prefix sums.
    std::vector<int64_t> exactPrefix(n + 1);
    std::vector<int64_t> floorPrefix(n + 1);
    int64_t best = 0;
    for (int64_t k = 1; k <= kDffMaxK; ++k) {
        for (size_t i = 0; i < n; ++i) {
            const int64_t scaled = (k + 1) * sorted[i];
            const bool whole = scaled % capacity == 0;
            exactPrefix[i + 1] = exactPrefix[i] + (whole ? sorted[i] : 0);
            floorPrefix[i + 1] = floorPrefix[i] + (whole ? 0 : scaled / capacity);
        }
        // Counted items: [from, to); whole bins: [to, n). As eps rises, both ends move inwards.
        size_t from = 0;
        size_t to = n;
        for (const int64_t eps : thresholds) {
            while (from < n && sorted[from] < eps) {
                ++from;
            }
            while (to > 0 && sorted[to - 1] > capacity - eps) {
                --to;
            }
            const int64_t exact = exactPrefix[to] - exactPrefix[from];
            const int64_t floors = floorPrefix[to] - floorPrefix[from];
            // ceil(exact / C + floors / k) without rounding twice.
            const int64_t rest = CeilDiv(exact * k + floors * capacity, capacity * k);
            best = std::max(best, static_cast<int64_t>(n - to) + rest);
        }
    }
    return best;
}

int64_t BinLowerBoundCardinality(std::span<const int64_t> sizes, int64_t capacity)
{
    if (capacity <= 0) {
        return static_cast<int64_t>(sizes.size());
    }
    const std::vector<int64_t> sorted = NonEmptyAscending(sizes);
    const size_t n = sorted.size();
    std::vector<int64_t> prefix(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        prefix[i + 1] = prefix[i] + sorted[i];
    }
    // The most items a bin can hold: as many of the smallest as fit.
    size_t most = 0;
    while (most < n && prefix[most + 1] <= capacity) {
        ++most;
    }
    if (most < 2) {
        return static_cast<int64_t>(n);
    }
    // t full bins hold at least the m t smallest items, so their total is at most t C.
    size_t full = 0;
    while ((full + 1) * most <= n &&
           prefix[(full + 1) * most] <= static_cast<int64_t>(full + 1) * capacity) {
        ++full;
    }
    // The others hold at most m - 1 each; fewer full bins would only need more bins.
    const size_t rest = n - full * most;
    return static_cast<int64_t>(full + (rest + most - 2) / (most - 1));
}

int64_t BinLowerBound(std::span<const int64_t> sizes, int64_t capacity)
{
    return std::max({BinLowerBoundL2(sizes, capacity), BinLowerBoundLargeItems(sizes, capacity),
                     BinLowerBoundDff(sizes, capacity), BinLowerBoundCardinality(sizes, capacity)});
}
