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
// thousands of small files costs a move no more than a bin of a few large ones.
constexpr size_t kPairItems = 64;
// The fullest-fit start tries no more than this many smallest items per bin for the pair that
// fills it most; trying every one made it quadratic on many small items. Sets of up to this
// many items try them all.
constexpr size_t kFullestPairTries = 512;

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

// Up to two pool items that may go into a bin together.
struct SPoolSet
{
    int64_t size;
    size_t first;
    size_t second; // kNone for one item
};

constexpr size_t kNone = SIZE_MAX;

// Looks for a packing with one bin fewer: two bins are taken apart into a pool, and a tabu
// search swaps up to two items at a time between the pool and the other bins, taking the swap
// that leaves the least in the pool even when that is more than before, until the pool fits
// one bin, which then becomes the last bin. An item that went into a bin may not leave it
// again for a few moves, so the search does not undo its last steps.
class CBinSearch
{
public:
    CBinSearch(std::span<const int64_t> itemSizes, int64_t binCapacity, int64_t bound,
               const CFewestBins::Options& searchOptions, Clock::time_point stopAt)
        : sizes(itemSizes), capacity(binCapacity), lowerBound(bound), options(searchOptions),
          random(searchOptions.seed), deadline(stopAt), frozenUntil(itemSizes.size(), 0)
    {
    }

    // Improves `best` in place; returns whether the clock stopped it.
    bool Improve(BinList& best)
    {
        int failed = 0;
        while (static_cast<int64_t>(best.size()) > lowerBound && best.size() >= 2 &&
               failed < options.maxFailedTries) {
            if (Stopped()) {
                return Now() >= deadline;
            }
            if (TryOneBinFewer(best, failed == 0)) {
                failed = 0;
                if (options.onProgress) {
                    options.onProgress(best.size(), lowerBound);
                }
            } else if (Stopped()) {
                return Now() >= deadline;
            } else {
                ++failed;
            }
        }
        return false;
    }

private:
    Clock::time_point Now() const { return options.clock ? options.clock() : Clock::now(); }

    bool Stopped() const
    {
        return Now() >= deadline ||
               (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed));
    }

    size_t Draw(size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); }

    bool TryOneBinFewer(BinList& best, bool emptiest)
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
        // The first try takes the two emptiest bins apart; later ones two of the emptier few.
        std::vector<size_t> byLoad(bins.size());
        std::iota(byLoad.begin(), byLoad.end(), size_t{0});
        std::stable_sort(byLoad.begin(), byLoad.end(),
                         [&](size_t a, size_t b) { return bins[a].load < bins[b].load; });
        size_t first = byLoad[0];
        size_t second = byLoad[1];
        if (!emptiest) {
            first = byLoad[Draw(std::min<size_t>(bins.size(), 6))];
            do {
                second = byLoad[Draw(std::min<size_t>(bins.size(), 12))];
            } while (second == first);
        }
        pool.clear();
        poolLoad = 0;
        for (const size_t b : {first, second}) {
            for (const size_t item : bins[b].items) {
                pool.push_back(item);
                poolLoad += sizes[item];
            }
        }
        bins.erase(bins.begin() + static_cast<std::ptrdiff_t>(std::max(first, second)));
        bins.erase(bins.begin() + static_cast<std::ptrdiff_t>(std::min(first, second)));
        std::fill(frozenUntil.begin(), frozenUntil.end(), 0);

        for (uint32_t move = 1; move <= kMovesPerTry; ++move) {
            if (poolLoad <= capacity) {
                best.clear();
                for (SBin& bin : bins) {
                    best.push_back(std::move(bin.items));
                }
                best.push_back(pool);
                return true;
            }
            // A move over many bins of many items takes milliseconds: the clock is read at
            // every one, and within one every few bins.
            if (Stopped() || !MakeMove(move)) {
                return false;
            }
        }
        return false;
    }

    // The pool's sets of one and two items, smallest first; pairs among its largest items only,
    // so a pool of many small files stays cheap.
    void ListPoolSets()
    {
        poolSets.clear();
        std::vector<size_t> bySize(pool.size());
        std::iota(bySize.begin(), bySize.end(), size_t{0});
        std::sort(bySize.begin(), bySize.end(),
                  [&](size_t a, size_t b) { return sizes[pool[a]] > sizes[pool[b]]; });
        const size_t paired = std::min(bySize.size(), kPairItems);
        for (size_t x = 0; x < bySize.size(); ++x) {
            const size_t a = bySize[x];
            poolSets.push_back({sizes[pool[a]], a, kNone});
            for (size_t y = x + 1; x < paired && y < paired; ++y) {
                const size_t b = bySize[y];
                poolSets.push_back({sizes[pool[a]] + sizes[pool[b]], a, b});
            }
        }
        std::sort(poolSets.begin(), poolSets.end(), [](const SPoolSet& x, const SPoolSet& y) {
            return x.size < y.size || (x.size == y.size && x.first < y.first);
        });
    }

    struct SSwap
    {
        int64_t gain = INT64_MIN; // what leaves the pool less what joins it
        size_t bin = 0;
        size_t out[2] = {kNone, kNone}; // positions in the bin
        SPoolSet in{};
        uint32_t tie = 0;
    };

    bool Frozen(size_t item, uint32_t move) const { return frozenUntil[item] > move; }

    // The best swap that takes `out` (positions, kNone for none) out of bin `b`.
    void ConsiderOut(size_t b, size_t out0, size_t out1, uint32_t move, SSwap& best)
    {
        const SBin& bin = bins[b];
        if ((out0 != kNone && Frozen(bin.items[out0], move)) ||
            (out1 != kNone && Frozen(bin.items[out1], move))) {
            return;
        }
        const int64_t outSize = (out0 != kNone ? sizes[bin.items[out0]] : 0) +
                                (out1 != kNone ? sizes[bin.items[out1]] : 0);
        const int64_t room = capacity - bin.load + outSize;
        // The largest pool set that fits, then smaller ones while the gain can still win.
        auto it =
            std::upper_bound(poolSets.begin(), poolSets.end(), room,
                             [](int64_t value, const SPoolSet& set) { return value < set.size; });
        while (it != poolSets.begin()) {
            --it;
            const int64_t gain = it->size - outSize;
            if (gain < best.gain || (gain == 0 && out0 == kNone)) {
                return;
            }
            if (Frozen(pool[it->first], move) ||
                (it->second != kNone && Frozen(pool[it->second], move))) {
                continue;
            }
            const uint32_t tie = static_cast<uint32_t>(random());
            if (gain > best.gain || tie < best.tie) {
                best = SSwap{gain, b, {out0, out1}, *it, tie};
            }
            return;
        }
    }

    bool MakeMove(uint32_t move)
    {
        ListPoolSets();
        SSwap best;
        for (size_t b = 0; b < bins.size(); ++b) {
            if (b % kBinsPerClockRead == kBinsPerClockRead - 1 && Stopped()) {
                return false;
            }
            const SBin& bin = bins[b];
            // No swap gains more than the bin's free room.
            if (capacity - bin.load < best.gain) {
                continue;
            }
            const size_t count = bin.items.size();
            ConsiderOut(b, kNone, kNone, move, best);
            if (count > kPairItems) {
                // A bin of many small files: a sample of them, one at a time.
                for (size_t k = 0; k < kPairItems; ++k) {
                    ConsiderOut(b, Draw(count), kNone, move, best);
                }
                continue;
            }
            for (size_t x = 0; x < count; ++x) {
                ConsiderOut(b, x, kNone, move, best);
                for (size_t y = x + 1; y < count; ++y) {
                    ConsiderOut(b, x, y, move, best);
                }
            }
        }
        if (best.gain == INT64_MIN) {
            return false;
        }
        Apply(best, move);
        return true;
    }

    void Apply(const SSwap& swap, uint32_t move)
    {
        SBin& bin = bins[swap.bin];
        std::vector<size_t> leaving;
        for (const size_t pos : swap.out) {
            if (pos != kNone) {
                leaving.push_back(bin.items[pos]);
            }
        }
        std::vector<size_t> coming{pool[swap.in.first]};
        if (swap.in.second != kNone) {
            coming.push_back(pool[swap.in.second]);
        }
        // Erased by position, highest first, so the other positions stay valid.
        const auto eraseAt = [](std::vector<size_t>& list, size_t a, size_t b) {
            for (const size_t pos : {std::max(a, b), std::min(a, b)}) {
                if (pos != kNone) {
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(pos));
                }
            }
        };
        eraseAt(bin.items, swap.out[0], swap.out[1]);
        eraseAt(pool, swap.in.first, swap.in.second);
        for (const size_t item : leaving) {
            bin.load -= sizes[item];
            poolLoad += sizes[item];
            pool.push_back(item);
        }
        for (const size_t item : coming) {
            bin.load += sizes[item];
            poolLoad -= sizes[item];
            bin.items.push_back(item);
            frozenUntil[item] = move + kTenureLow + static_cast<uint32_t>(Draw(kTenureSpread));
        }
    }

    // Moves one try may make, and how long an item that went into a bin stays there.
    static constexpr uint32_t kMovesPerTry = 300;
    static constexpr uint32_t kTenureLow = 5;
    static constexpr size_t kTenureSpread = 11;
    static constexpr size_t kBinsPerClockRead = 64;

    std::span<const int64_t> sizes;
    int64_t capacity;
    int64_t lowerBound;
    const CFewestBins::Options& options;
    std::mt19937 random;
    Clock::time_point deadline;
    std::vector<uint32_t> frozenUntil; // per item: the move until which it stays in its bin
    std::vector<SBin> bins;
    std::vector<size_t> pool;
    int64_t poolLoad = 0;
    std::vector<SPoolSet> poolSets;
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
        size_t tried = 0;
        for (size_t first = left.AtOrAfter(0);
             first != n && sizeAt(first) <= room / 2 && tried < kFullestPairTries;
             first = left.AtOrAfter(first + 1), ++tried) {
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
    const auto now = [&options] { return options.clock ? options.clock() : Clock::now(); };
    const Clock::time_point deadline = now() + options.timeLimit;
    Result result;
    result.lowerBound = quickBound;
    result.bins = FirstFitDecreasing(sizes, capacity);
    // A packing that meets the quick bound is the fewest: the full bound lies between them.
    if (static_cast<int64_t>(result.bins.size()) > quickBound) {
        result.lowerBound = std::max(quickBound, fullBound());
    }
    const int64_t bound = result.lowerBound;
    for (auto* other : {&BestFitDecreasing, &PairedFit, &FullestFit}) {
        const bool stopped =
            now() >= deadline || (options.cancel != nullptr && options.cancel->load());
        if (static_cast<int64_t>(result.bins.size()) > bound && !stopped) {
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
