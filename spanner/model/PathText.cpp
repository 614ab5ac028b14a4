#include "spanner/model/PathText.h"

#include <cstring>
#include <new>

uintptr_t CPathText::Make(std::string_view text)
{
    // The empty text needs no block.
    if (text.empty()) {
        return 0;
    }
    void* memory = ::operator new(sizeof(SBlock) + text.size() + 1);
    auto* made = new (memory) SBlock{{1}, static_cast<uint32_t>(text.size()), {0}};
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
        block->~SBlock();
        ::operator delete(block);
    }
    handle = 0;
}
