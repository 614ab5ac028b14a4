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

// Fekete and Schepers' bound from dual-feasible functions: any function f with
// f(a) + f(b) + ... <= 1 whenever a + b + ... <= 1 turns the sizes (as fractions of a bin) into
// a bound, ceil(sum f). It composes the rounding u_k(x) = floor((k + 1) x) / k (x itself when
// (k + 1) x is whole) with counting items above 1 - e as whole bins and those below e as
// nothing, over several k and e.
int64_t BinLowerBoundDff(std::span<const int64_t> sizes, int64_t capacity);

// From the counts alone: no bin holds more than m items (the m + 1 smallest overflow it), and
// t bins of m items need the m t smallest to fit in t bins, which caps t; the other items go
// at most m - 1 to a bin.
int64_t BinLowerBoundCardinality(std::span<const int64_t> sizes, int64_t capacity);

// The largest of them.
int64_t BinLowerBound(std::span<const int64_t> sizes, int64_t capacity);
