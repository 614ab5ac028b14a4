#pragma once

#include <cstdint>
#include <span>

// The total size in whole bins: the weakest bound, in one pass.
int64_t BinLowerBoundVolume(std::span<const int64_t> sizes, int64_t capacity);

// The fewest bins of `capacity` that any packing of `sizes` can use, by Martello and Toth's L2:
// items above half a bin each need a bin of their own, and what the middle-sized items leave
// free in those bins bounds how many more bins the smaller items need. Every size must be at
// most `capacity`; a capacity of 0 or less gives the item count.
int64_t BinLowerBoundL2(std::span<const int64_t> sizes, int64_t capacity);

// The fewest bins for the items above a third of a bin alone (at most two of them share a bin,
// so the best pairing is exact), which bounds the whole set too. It is the sharper bound when
// large items dominate, where L2 can be several bins short.
int64_t BinLowerBoundLargeItems(std::span<const int64_t> sizes, int64_t capacity);

// The larger of the two.
int64_t BinLowerBound(std::span<const int64_t> sizes, int64_t capacity);
