/*
 * Works out which lost sectors of a layered erasure code can be rebuilt. It counts each code
 * word's lost sectors and solves any word whose count fits its parity rows, layer after layer,
 * until nothing changes. DecodeInTurns keeps the counts. ClearWord marks a solved word's sectors
 * as back and lowers the counts of the other layers' words that share its data sectors.
 */
#include "platform/recovery/LayeredDecoding.h"

namespace {

// Clears a solved word's sectors and takes them off the other layers' counts.
void ClearWord(const SRecoveryLayout& layout, const std::vector<SCodeLayer>& layers, int which,
               uint64_t word, std::vector<uint8_t>& erased,
               std::vector<std::vector<uint32_t>>& lost)
{
    const SCodeLayer& layer = layers[static_cast<size_t>(which)];
    for (uint32_t row = 0; row < layer.dataRows; ++row) {
        uint64_t q = 0;
        if (!layer.Member(word, row, q)) {
            continue;
        }
        const uint64_t sector = layout.ImageSectorOfProtected(q);
        // A data sector already brought back through another word is skipped, so each sector
        // lowers the other layers' counts only once.
        if (erased[sector] == 0) {
            continue;
        }
        erased[sector] = 0;
        for (size_t other = 0; other < layers.size(); ++other) {
            if (static_cast<int>(other) != which) {
                uint64_t otherWord = 0;
                uint32_t otherRow = 0;
                layers[other].Place(q, otherWord, otherRow);
                --lost[other][otherWord];
            }
        }
    }
    // Parity sectors count only toward this layer's word, which is zeroed below, so clearing them
    // touches no other count.
    for (uint32_t row = 0; row < layer.parityRows; ++row) {
        erased[layer.ImageSectorOfParity(row, word)] = 0;
    }
    lost[static_cast<size_t>(which)][word] = 0;
}

} // namespace

bool DecodeInTurns(const SRecoveryLayout& layout, std::vector<uint8_t>& erased,
                   const FSolveWord& solve, uint64_t& left)
{
    std::vector<SCodeLayer> layers;
    for (int which = 0; which < layout.Layers(); ++which) {
        layers.push_back(layout.Layer(which));
    }
    std::vector<std::vector<uint32_t>> lost;
    for (const SCodeLayer& layer : layers) {
        lost.emplace_back(layer.words, 0);
    }
    // A lost data sector counts against its word in every layer, and a lost parity sector only
    // against its own layer's word. Sectors that are neither are not counted.
    for (uint64_t sector = 0; sector < layout.imageSectors; ++sector) {
        if (erased[sector] == 0) {
            continue;
        }
        uint64_t q = 0;
        uint64_t word = 0;
        if (layout.ProtectedIndexOf(sector, q)) {
            for (size_t which = 0; which < layers.size(); ++which) {
                uint32_t row = 0;
                layers[which].Place(q, word, row);
                ++lost[which][word];
            }
        } else if (const int which = ParityLayerOf(layout, sector, word); which >= 0) {
            ++lost[static_cast<size_t>(which)][word];
        }
    }
    // Each solve zeroes a positive count and only lowers others, so the loop ends. Example: with 2
    // parity rows, a word missing 3 sectors waits until another layer's word brings one of them
    // back, which lowers its count to 2.
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t which = 0; which < layers.size(); ++which) {
            for (uint64_t word = 0; word < layers[which].words; ++word) {
                const uint32_t count = lost[which][word];
                // Zero means there is nothing to do. More lost sectors than parity rows cannot be
                // solved yet.
                if (count == 0 || count > layers[which].parityRows) {
                    continue;
                }
                if (solve && !solve(static_cast<int>(which), word)) {
                    return false;
                }
                ClearWord(layout, layers, static_cast<int>(which), word, erased, lost);
                changed = true;
            }
        }
    }
    left = 0;
    for (uint64_t sector = 0; sector < layout.imageSectors; ++sector) {
        uint64_t q = 0;
        uint64_t word = 0;
        if (erased[sector] != 0 &&
            (layout.ProtectedIndexOf(sector, q) || ParityLayerOf(layout, sector, word) >= 0)) {
            ++left;
        }
    }
    return true;
}
