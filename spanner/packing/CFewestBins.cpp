#include "spanner/packing/CFewestBins.h"

#include "spanner/packing/BinLowerBound.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;
using BinList = std::vector<std::vector<size_t>>;

// Pair moves look at no more than this many items of a bin or of the pool, so a bin of
// thousands of small files costs a pass no more than a bin of a few large ones.
constexpr size_t kPairItems = 64;
// Swap passes and shake-ups one try may spend before it counts as failed.
constexpr int kShakesPerTry = 10;

// Items by size, largest first; equal sizes keep their index order, so results do not depend
// on the sort's implementation. Sorting the sizes beside the indexes keeps the compares in
// one array.
std::vector<size_t> DecreasingOrder(std::span<const int64_t> sizes)
{
    std::vector<std::pair<int64_t, size_t>> keyed(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        keyed[i] = {-sizes[i], i};
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<size_t> order(sizes.size());
    for (size_t i = 0; i < keyed.size(); ++i) {
        order[i] = keyed[i].second;
    }
    return order;
}

// Max tree over the bins' free room: the leftmost bin with room for an item in log time.
class CFreeRoomTree
{
public:
    void Set(size_t bin, int64_t room)
    {
        while (bin >= leaves) {
            Grow();
        }
        size_t i = bin + leaves;
        tree[i] = room;
        for (i /= 2; i >= 1; i /= 2) {
            tree[i] = std::max(tree[2 * i], tree[2 * i + 1]);
        }
    }
    // The leftmost bin whose room is at least `need`, or none.
    std::optional<size_t> FirstWithRoom(int64_t need) const
    {
        if (tree[1] < need) {
            return std::nullopt;
        }
        size_t i = 1;
        while (i < leaves) {
            i = tree[2 * i] >= need ? 2 * i : 2 * i + 1;
        }
        return i - leaves;
    }

private:
    // Doubles the leaves; sized by the bins, not the items, as most sets need few bins.
    void Grow()
    {
        std::vector<int64_t> wider(4 * leaves, -1);
        std::copy(tree.begin() + static_cast<std::ptrdiff_t>(leaves), tree.end(),
                  wider.begin() + static_cast<std::ptrdiff_t>(2 * leaves));
        leaves *= 2;
        tree = std::move(wider);
        for (size_t i = leaves - 1; i >= 1; --i) {
            tree[i] = std::max(tree[2 * i], tree[2 * i + 1]);
        }
    }

    size_t leaves = 1;
    std::vector<int64_t> tree = std::vector<int64_t>(2, -1);
};

struct SBin
{
    std::vector<size_t> items;
    int64_t load = 0;
};

// One move of the local search: `out` leave the bin for the pool, `in` come from the pool.
struct SMove
{
    int64_t gain = 0;
    size_t outCount = 0;
    size_t out[2]{};
    size_t inCount = 0;
    size_t in[2]{};
};

class CBinSearch
{
public:
    CBinSearch(std::span<const int64_t> itemSizes, int64_t binCapacity, int64_t bound,
               const CFewestBins::Options& searchOptions, Clock::time_point stopAt)
        : sizes(itemSizes), capacity(binCapacity), lowerBound(bound), options(searchOptions),
          random(searchOptions.seed), deadline(stopAt)
    {
    }

    // Improves `best` in place; returns whether the clock stopped it.
    bool Improve(BinList& best)
    {
        int failed = 0;
        bool first = true;
        while (static_cast<int64_t>(best.size()) > lowerBound && failed < options.maxFailedTries) {
            if (Stopped()) {
                return Clock::now() >= deadline;
            }
            if (TryOneBinFewer(best, first)) {
                failed = 0;
                if (options.onProgress) {
                    options.onProgress(best.size(), lowerBound);
                }
            } else {
                ++failed;
            }
            first = false;
        }
        return false;
    }

private:
    bool Stopped() const
    {
        return Clock::now() >= deadline ||
               (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed));
    }

    size_t Draw(size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); }

    // Takes one bin apart and tries to place its items in the others.
    bool TryOneBinFewer(BinList& best, bool leastLoaded)
    {
        bins.clear();
        for (const auto& items : best) {
            SBin bin;
            bin.items = items;
            for (const size_t i : items) {
                bin.load += sizes[i];
            }
            bins.push_back(std::move(bin));
        }
        // The first try empties the emptiest bin; later ones pick among the emptier half.
        std::vector<size_t> byLoad(bins.size());
        std::iota(byLoad.begin(), byLoad.end(), size_t{0});
        std::stable_sort(byLoad.begin(), byLoad.end(),
                         [&](size_t a, size_t b) { return bins[a].load < bins[b].load; });
        const size_t victim = leastLoaded ? byLoad[0] : byLoad[Draw((bins.size() + 1) / 2)];
        pool = std::move(bins[victim].items);
        bins.erase(bins.begin() + static_cast<std::ptrdiff_t>(victim));

        for (int shake = 0; shake < kShakesPerTry; ++shake) {
            bool moved = true;
            while (moved) {
                InsertPool();
                if (pool.empty()) {
                    best.clear();
                    for (SBin& bin : bins) {
                        best.push_back(std::move(bin.items));
                    }
                    return true;
                }
                if (Stopped()) {
                    return false;
                }
                moved = SwapPass();
            }
            Shake();
        }
        return false;
    }

    // Puts pool items, largest first, into the fullest bin that still holds each.
    void InsertPool()
    {
        std::stable_sort(pool.begin(), pool.end(),
                         [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
        std::vector<size_t> left;
        for (const size_t item : pool) {
            size_t bestBin = bins.size();
            int64_t bestRoom = 0;
            for (size_t b = 0; b < bins.size(); ++b) {
                const int64_t room = capacity - bins[b].load - sizes[item];
                if (room >= 0 && (bestBin == bins.size() || room < bestRoom)) {
                    bestBin = b;
                    bestRoom = room;
                }
            }
            if (bestBin == bins.size()) {
                left.push_back(item);
            } else {
                bins[bestBin].items.push_back(item);
                bins[bestBin].load += sizes[item];
            }
        }
        pool = std::move(left);
    }

    // One pass over the bins in random order, each taking the move that fills it most.
    bool SwapPass()
    {
        std::vector<size_t> order(bins.size());
        std::iota(order.begin(), order.end(), size_t{0});
        for (size_t i = order.size(); i > 1; --i) {
            std::swap(order[i - 1], order[Draw(i)]);
        }
        bool any = false;
        for (const size_t b : order) {
            if (pool.empty()) {
                break;
            }
            const SMove move = BestMove(bins[b]);
            if (move.gain > 0) {
                Apply(bins[b], move);
                any = true;
            }
        }
        return any;
    }

    SMove BestMove(const SBin& bin) const
    {
        const int64_t slack = capacity - bin.load;
        // Positions into bin.items and pool, sorted by size.
        std::vector<size_t> inBin(bin.items.size());
        std::iota(inBin.begin(), inBin.end(), size_t{0});
        std::sort(inBin.begin(), inBin.end(),
                  [&](size_t a, size_t b) { return sizes[bin.items[a]] < sizes[bin.items[b]]; });
        std::vector<size_t> inPool(pool.size());
        std::iota(inPool.begin(), inPool.end(), size_t{0});
        std::sort(inPool.begin(), inPool.end(),
                  [&](size_t a, size_t b) { return sizes[pool[a]] < sizes[pool[b]]; });
        const auto binSize = [&](size_t k) { return sizes[bin.items[inBin[k]]]; };
        const auto poolSize = [&](size_t k) { return sizes[pool[inPool[k]]]; };

        SMove best;
        const auto consider = [&](int64_t gain, std::initializer_list<size_t> out,
                                  std::initializer_list<size_t> in) {
            if (gain > best.gain && gain <= slack) {
                best = SMove{};
                best.gain = gain;
                for (const size_t o : out) {
                    best.out[best.outCount++] = o;
                }
                for (const size_t i : in) {
                    best.in[best.inCount++] = i;
                }
            }
        };
        // The smallest bin item of size at least `low` (the gain is largest with it).
        const auto smallestBinAtLeast = [&](int64_t low) -> std::optional<size_t> {
            const auto at = std::partition_point(
                inBin.begin(), inBin.end(), [&](size_t k) { return sizes[bin.items[k]] < low; });
            return at != inBin.end() ? std::optional<size_t>(at - inBin.begin()) : std::nullopt;
        };
        // The largest pool item of size at most `high`.
        const auto largestPoolAtMost = [&](int64_t high) -> std::optional<size_t> {
            const auto past = std::partition_point(
                inPool.begin(), inPool.end(), [&](size_t k) { return sizes[pool[k]] <= high; });
            return past != inPool.begin() ? std::optional<size_t>(past - inPool.begin() - 1)
                                          : std::nullopt;
        };

        // One out, one in; one out, two in.
        const size_t poolPairs = std::min(inPool.size(), kPairItems);
        for (size_t p = 0; p < inPool.size(); ++p) {
            if (const auto k = smallestBinAtLeast(poolSize(p) - slack)) {
                consider(poolSize(p) - binSize(*k), {inBin[*k]}, {inPool[p]});
            }
        }
        for (size_t p = inPool.size() - poolPairs; p < inPool.size(); ++p) {
            for (size_t q = p + 1; q < inPool.size(); ++q) {
                const int64_t both = poolSize(p) + poolSize(q);
                if (const auto k = smallestBinAtLeast(both - slack)) {
                    consider(both - binSize(*k), {inBin[*k]}, {inPool[p], inPool[q]});
                }
            }
        }
        // Two out, one in; two out, two in.
        if (inBin.size() < 2 || inBin.size() > kPairItems) {
            return best;
        }
        std::vector<std::pair<int64_t, std::pair<size_t, size_t>>> poolSums;
        for (size_t p = inPool.size() - poolPairs; p < inPool.size(); ++p) {
            for (size_t q = p + 1; q < inPool.size(); ++q) {
                poolSums.push_back({poolSize(p) + poolSize(q), {p, q}});
            }
        }
        std::sort(poolSums.begin(), poolSums.end());
        for (size_t a = 0; a < inBin.size(); ++a) {
            for (size_t b = a + 1; b < inBin.size(); ++b) {
                const int64_t both = binSize(a) + binSize(b);
                if (const auto p = largestPoolAtMost(both + slack)) {
                    consider(poolSize(*p) - both, {inBin[a], inBin[b]}, {inPool[*p]});
                }
                const auto it = std::upper_bound(
                    poolSums.begin(), poolSums.end(),
                    std::make_pair(both + slack, std::make_pair(SIZE_MAX, SIZE_MAX)));
                if (it != poolSums.begin()) {
                    const auto& [sum, pq] = *(it - 1);
                    consider(sum - both, {inBin[a], inBin[b]},
                             {inPool[pq.first], inPool[pq.second]});
                }
            }
        }
        return best;
    }

    void Apply(SBin& bin, const SMove& move)
    {
        std::vector<size_t> leaving;
        for (size_t k = 0; k < move.outCount; ++k) {
            leaving.push_back(bin.items[move.out[k]]);
        }
        std::vector<size_t> coming;
        for (size_t k = 0; k < move.inCount; ++k) {
            coming.push_back(pool[move.in[k]]);
        }
        // Erase by position, highest first, so the other positions stay valid.
        std::vector<size_t> outPos(move.out, move.out + move.outCount);
        std::sort(outPos.rbegin(), outPos.rend());
        for (const size_t pos : outPos) {
            bin.load -= sizes[bin.items[pos]];
            bin.items.erase(bin.items.begin() + static_cast<std::ptrdiff_t>(pos));
        }
        std::vector<size_t> inPos(move.in, move.in + move.inCount);
        std::sort(inPos.rbegin(), inPos.rend());
        for (const size_t pos : inPos) {
            pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(pos));
        }
        for (const size_t item : coming) {
            bin.items.push_back(item);
            bin.load += sizes[item];
        }
        pool.insert(pool.end(), leaving.begin(), leaving.end());
    }

    // Stirs the bins when no move helps: a few random exchanges between two bins that both
    // still fit, and one random item of a bin back to the pool.
    void Shake()
    {
        if (bins.size() < 2) {
            return;
        }
        for (int k = 0; k < 8; ++k) {
            SBin& x = bins[Draw(bins.size())];
            SBin& y = bins[Draw(bins.size())];
            if (&x == &y || x.items.empty() || y.items.empty()) {
                continue;
            }
            const size_t i = Draw(x.items.size());
            const size_t j = Draw(y.items.size());
            const int64_t delta = sizes[y.items[j]] - sizes[x.items[i]];
            if (x.load + delta <= capacity && y.load - delta <= capacity) {
                std::swap(x.items[i], y.items[j]);
                x.load += delta;
                y.load -= delta;
            }
        }
        SBin& bin = bins[Draw(bins.size())];
        if (!bin.items.empty()) {
            const size_t i = Draw(bin.items.size());
            bin.load -= sizes[bin.items[i]];
            pool.push_back(bin.items[i]);
            bin.items.erase(bin.items.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    std::span<const int64_t> sizes;
    int64_t capacity;
    int64_t lowerBound;
    const CFewestBins::Options& options;
    std::mt19937 random;
    Clock::time_point deadline;
    std::vector<SBin> bins;
    std::vector<size_t> pool;
};

// Positions 0..n-1 of which some are removed: the nearest one left at or before, or at or
// after, a position in near constant time (path-halving pointer forests), n for none.
class CSkipList
{
public:
    explicit CSkipList(size_t count)
        : n(static_cast<uint32_t>(count)), before(count + 1), after(count + 1)
    {
        // before[i + 1] / after[i] hold position i while it is left; n stands for none.
        for (uint32_t i = 0; i <= n; ++i) {
            before[i] = i;
            after[i] = i;
        }
    }
    // The last position left below `past`.
    size_t AtOrBefore(size_t past)
    {
        const uint32_t slot = Find(before, static_cast<uint32_t>(past));
        return slot == 0 ? n : slot - 1;
    }
    size_t AtOrAfter(size_t pos) { return Find(after, static_cast<uint32_t>(pos)); }
    void Remove(size_t pos)
    {
        before[pos + 1] = static_cast<uint32_t>(pos);
        after[pos] = static_cast<uint32_t>(pos + 1);
    }

private:
    static uint32_t Find(std::vector<uint32_t>& link, uint32_t at)
    {
        while (link[at] != at) {
            link[at] = link[link[at]];
            at = link[at];
        }
        return at;
    }

    uint32_t n;
    std::vector<uint32_t> before;
    std::vector<uint32_t> after;
};

// Puts `item` into the bin with the least room that still takes it, else into a new bin.
void PlaceBestFit(BinList& bins, std::multimap<int64_t, size_t>& byRoom,
                  std::span<const int64_t> sizes, size_t item, int64_t capacity)
{
    const auto it = byRoom.lower_bound(sizes[item]);
    size_t bin = bins.size();
    int64_t room = capacity;
    if (it != byRoom.end()) {
        bin = it->second;
        room = it->first;
        byRoom.erase(it);
    } else {
        bins.emplace_back();
    }
    bins[bin].push_back(item);
    byRoom.emplace(room - sizes[item], bin);
}

} // namespace

BinList CFewestBins::FirstFitDecreasing(std::span<const int64_t> sizes, int64_t capacity)
{
    BinList bins;
    std::vector<int64_t> room;
    CFreeRoomTree tree;
    for (const size_t item : DecreasingOrder(sizes)) {
        const std::optional<size_t> found = tree.FirstWithRoom(sizes[item]);
        const size_t bin = found ? *found : bins.size();
        if (!found) {
            bins.emplace_back();
            room.push_back(capacity);
        }
        bins[bin].push_back(item);
        room[bin] -= sizes[item];
        tree.Set(bin, room[bin]);
    }
    return bins;
}

BinList CFewestBins::BestFitDecreasing(std::span<const int64_t> sizes, int64_t capacity)
{
    BinList bins;
    std::multimap<int64_t, size_t> byRoom; // free room -> bin
    for (const size_t item : DecreasingOrder(sizes)) {
        PlaceBestFit(bins, byRoom, sizes, item, capacity);
    }
    return bins;
}

BinList CFewestBins::FullestFit(std::span<const int64_t> sizes, int64_t capacity)
{
    // Items by size, smallest first (equal sizes by index, so the order does not depend on the
    // sort's), and the positions of those not placed yet.
    std::vector<size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return sizes[a] < sizes[b] || (sizes[a] == sizes[b] && a < b);
    });
    const size_t n = order.size();
    CSkipList left(n);
    const auto sizeAt = [&](size_t pos) { return sizes[order[pos]]; };
    // The largest item left of at most `limit`, other than position `skip`; n for none.
    const auto atMost = [&](int64_t limit, size_t skip) {
        const size_t past = static_cast<size_t>(
            std::upper_bound(order.begin(), order.end(), limit,
                             [&](int64_t value, size_t item) { return value < sizes[item]; }) -
            order.begin());
        size_t pos = left.AtOrBefore(past);
        if (pos == skip && pos != n) {
            pos = left.AtOrBefore(pos);
        }
        return pos;
    };
    BinList bins;
    for (size_t largest = left.AtOrBefore(n); largest != n; largest = left.AtOrBefore(n)) {
        // The largest left opens the bin; then the one or two items that fill it most.
        std::vector<size_t> bin{order[largest]};
        int64_t room = capacity - sizeAt(largest);
        left.Remove(largest);
        size_t bestFirst = atMost(room, n);
        size_t bestSecond = n;
        int64_t bestFill = bestFirst != n ? sizeAt(bestFirst) : 0;
        for (size_t first = left.AtOrAfter(0); first != n && sizeAt(first) <= room / 2;
             first = left.AtOrAfter(first + 1)) {
            const size_t second = atMost(room - sizeAt(first), first);
            if (second != n && sizeAt(first) + sizeAt(second) > bestFill) {
                bestFirst = first;
                bestSecond = second;
                bestFill = sizeAt(first) + sizeAt(second);
            }
            if (bestFill == room) {
                break;
            }
        }
        for (const size_t pos : {bestFirst, bestSecond}) {
            if (pos != n) {
                bin.push_back(order[pos]);
                room -= sizeAt(pos);
                left.Remove(pos);
            }
        }
        // Small items fill what is left, largest first.
        for (size_t pos = atMost(room, n); pos != n; pos = atMost(room, n)) {
            bin.push_back(order[pos]);
            room -= sizeAt(pos);
            left.Remove(pos);
        }
        bins.push_back(std::move(bin));
    }
    return bins;
}

BinList CFewestBins::PairedFit(std::span<const int64_t> sizes, int64_t capacity)
{
    // Items above a third go at most two to a bin: pairing the largest left with the smallest
    // left that fits it uses the fewest bins for them.
    const std::vector<size_t> order = DecreasingOrder(sizes);
    const size_t large = static_cast<size_t>(
        std::partition_point(order.begin(), order.end(),
                             [&](size_t i) { return sizes[i] * 3 > capacity; }) -
        order.begin());
    BinList bins;
    std::multimap<int64_t, size_t> byRoom; // free room -> bin
    size_t low = large;
    for (size_t high = 0; high < low; ++high) {
        std::vector<size_t> bin{order[high]};
        int64_t load = sizes[order[high]];
        if (high + 1 < low && load + sizes[order[low - 1]] <= capacity) {
            --low;
            bin.push_back(order[low]);
            load += sizes[order[low]];
        }
        byRoom.emplace(capacity - load, bins.size());
        bins.push_back(std::move(bin));
    }
    // The rest, largest first, best fit into what the pairs leave.
    for (size_t k = large; k < order.size(); ++k) {
        const size_t item = order[k];
        PlaceBestFit(bins, byRoom, sizes, item, capacity);
    }
    return bins;
}

CFewestBins::Result CFewestBins::Pack(std::span<const int64_t> sizes, int64_t capacity,
                                      const Options& options)
{
    return Pack(
        sizes, capacity, BinLowerBoundVolume(sizes, capacity),
        [&] { return BinLowerBound(sizes, capacity); }, options);
}

CFewestBins::Result CFewestBins::Pack(std::span<const int64_t> sizes, int64_t capacity,
                                      int64_t quickBound, const std::function<int64_t()>& fullBound,
                                      const Options& options)
{
    const Clock::time_point deadline = Clock::now() + options.timeLimit;
    Result result;
    result.lowerBound = quickBound;
    result.bins = FirstFitDecreasing(sizes, capacity);
    // A packing that meets the quick bound is the fewest: the full bound lies between them.
    if (static_cast<int64_t>(result.bins.size()) > quickBound) {
        result.lowerBound = std::max(quickBound, fullBound());
    }
    const int64_t bound = result.lowerBound;
    for (auto* other : {&BestFitDecreasing, &PairedFit, &FullestFit}) {
        if (static_cast<int64_t>(result.bins.size()) > bound) {
            BinList bins = other(sizes, capacity);
            if (bins.size() < result.bins.size()) {
                result.bins = std::move(bins);
            }
        }
    }
    if (options.onProgress) {
        options.onProgress(result.bins.size(), bound);
    }
    if (static_cast<int64_t>(result.bins.size()) > bound) {
        CBinSearch search(sizes, capacity, bound, options, deadline);
        result.timedOut = search.Improve(result.bins);
    }
    return result;
}
