#include "spanner/model/PathText.h"

#include <cstring>
#include <new>

CPathText::SBlock* CPathText::Make(std::string_view text)
{
    // The empty text needs no block.
    if (text.empty()) {
        return nullptr;
    }
    void* memory = ::operator new(sizeof(SBlock) + text.size() + 1);
    auto* made = new (memory) SBlock{{1}, static_cast<uint32_t>(text.size())};
    char* chars = reinterpret_cast<char*>(made + 1);
    std::memcpy(chars, text.data(), text.size());
    chars[text.size()] = '\0';
    return made;
}

void CPathText::Release()
{
    if (block != nullptr && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block->~SBlock();
        ::operator delete(block);
    }
    block = nullptr;
    offset = 0;
}
