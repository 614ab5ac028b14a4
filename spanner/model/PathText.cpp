/*
 * Makes, shares and frees the reference-counted text blocks behind CPathText, and hands out small
 * blocks from a CPathArena's slabs. A block is a header followed by the text and a NUL. Every
 * handle holds one reference, and the last release frees the block, either on its own or by
 * dropping one count on its slab. A slab's count is its live blocks plus the arena's own hold.
 */
#include "spanner/model/PathText.h"

#include <cstring>
#include <new>

uintptr_t CPathText::Make(std::string_view text, CPathArena* arena)
{
    // The empty text needs no block.
    if (text.empty()) {
        return 0;
    }
    const size_t bytes = sizeof(SBlock) + text.size() + 1;
    uint32_t slabOffset = 0;
    // Only blocks of up to an eighth of a slab come from the arena; larger ones, or any made
    // without an arena, are allocated alone.
    void* memory = arena != nullptr && bytes <= CPathArena::kSlabBytes / 8
                       ? arena->Take(bytes, slabOffset)
                       : ::operator new(bytes);
    // An arena block always sits at least sizeof(SSlab) into its slab, so a slabOffset of 0 can
    // mark a block of its own.
    auto* made = new (memory) SBlock{{1}, static_cast<uint32_t>(text.size()), {0}, slabOffset};
    char* chars = reinterpret_cast<char*>(made + 1);
    std::memcpy(chars, text.data(), text.size());
    chars[text.size()] = '\0';
    static_assert(alignof(SBlock) > kEndBit, "the end bit needs an aligned block");
    return reinterpret_cast<uintptr_t>(made);
}

CPathText CPathText::Suffix(size_t start) const
{
    const size_t from = Start() + std::min(start, size());
    SBlock* block = Block();
    if (block == nullptr || from == 0) {
        return *this;
    }
    if (from == block->length) {
        return CPathText();
    }
    uint32_t viewed = 0;
    const auto wanted = static_cast<uint32_t>(from);
    // A block has room for only one viewed end. The first suffix claims its start, a later suffix
    // with that same start shares it, and any other start copies the text: after 10 is claimed,
    // asking for 12 makes a new block.
    if (block->end.compare_exchange_strong(viewed, wanted, std::memory_order_relaxed) ||
        viewed == wanted) {
        CPathText suffix;
        suffix.handle = reinterpret_cast<uintptr_t>(block) | kEndBit;
        suffix.Hold();
        return suffix;
    }
    return CPathText(std::string_view(Chars(block) + from, block->length - from));
}

void CPathText::Release()
{
    SBlock* block = Block();
    if (block != nullptr && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        const uint32_t slabOffset = block->slabOffset;
        block->~SBlock();
        if (slabOffset == 0) {
            ::operator delete(block);
        } else {
            // The slab's start is found by stepping back the stored offset from the block.
            CPathArena::Release(
                reinterpret_cast<CPathArena::SSlab*>(reinterpret_cast<char*>(block) - slabOffset));
        }
    }
    handle = 0;
}

char* CPathArena::Take(size_t bytes, uint32_t& offset)
{
    constexpr size_t kAlign = alignof(CPathText::SBlock);
    static_assert(alignof(SSlab) <= kAlign && sizeof(SSlab) % kAlign == 0);
    // Rounds up to a multiple of the block's alignment, so that every block in the slab starts
    // aligned.
    bytes = (bytes + kAlign - 1) / kAlign * kAlign;
    if (slab == nullptr || used + bytes > kSlabBytes) {
        // A full slab only loses the arena's hold; it lives on until its last block is released.
        Drop();
        slab = new (::operator new(kSlabBytes)) SSlab{{1}};
        used = sizeof(SSlab);
    }
    slab->live.fetch_add(1, std::memory_order_relaxed);
    offset = static_cast<uint32_t>(used);
    used += bytes;
    return reinterpret_cast<char*>(slab) + offset;
}

void CPathArena::Drop()
{
    if (slab != nullptr) {
        Release(slab);
        slab = nullptr;
    }
}

void CPathArena::Release(SSlab* slab)
{
    if (slab->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        slab->~SSlab();
        ::operator delete(slab);
    }
}
