#pragma once

#include <cstdint>

// The classic C runtime generator (srand/rand): the same sequence for the same seed and values
// from 0 to 32767, so a search seeded alike behaves alike on every platform.
class CRuntimeRandom
{
public:
    static constexpr int kRandMax = 0x7fff;

    explicit CRuntimeRandom(uint32_t seed = 1) : state(seed) {}

    void Seed(uint32_t seed) { state = seed; }

    int Rand()
    {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7fff);
    }

private:
    uint32_t state;
};
