#pragma once

#include "platform/recovery/RecoveryLayout.h"

#include <cstdint>
#include <functional>
#include <vector>

// Called for a code word of a layer (0 or 1) that can be solved: it lacks at most as many of
// its data and parity sectors as the layer has parity rows. `erased` still marks them. False
// stops the decoding (what was rebuilt does not check).
using FSolveWord = std::function<bool(int layer, uint64_t word)>;

// Erasure decoding in turns: every word of layer A that can be solved, then every word of layer
// B, and again while any sector comes back. `erased` has one flag per image sector and is
// cleared for what comes back. Without `solve`, only counts (a check of the erasure map, no
// data). `left` is then the data and parity sectors still lost. False when `solve` failed.
bool DecodeInTurns(const SRecoveryLayout& layout, std::vector<uint8_t>& erased,
                   const FSolveWord& solve, uint64_t& left);
