#pragma once

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

class CPathArena;

// An unchangeable path shared by every copy: the scan's record and each plan entry made from it
// hold one block of text between them, and a disc path that ends the source path is a view of
// the same block. Copies are cheap and safe across threads; the text stays NUL-terminated.
// A handle is one word: the block's address, its lowest bit set when it views the block's end.
class CPathText
{
public:
    CPathText() = default;
    CPathText(std::string_view text) : handle(Make(text)) {} // NOLINT(google-explicit-constructor)
    CPathText(const std::string& text) : CPathText(std::string_view(text)) {} // NOLINT
    CPathText(const char* text) : CPathText(std::string_view(text)) {}        // NOLINT
    // The block comes from `arena`'s slab, which lives on while any of its paths does.
    CPathText(std::string_view text, CPathArena& arena) : handle(Make(text, &arena)) {}
    CPathText(const CPathText& other) : handle(other.handle) { Hold(); }
    CPathText(CPathText&& other) noexcept : handle(other.handle) { other.handle = 0; }
    CPathText& operator=(const CPathText& other)
    {
        CPathText copy(other);
        std::swap(handle, copy.handle);
        return *this;
    }
    CPathText& operator=(CPathText&& other) noexcept
    {
        CPathText moved(std::move(other));
        std::swap(handle, moved.handle);
        return *this;
    }
    ~CPathText() { Release(); }

    // The text from `start` on: a view of this block when the block has no other end viewed
    // yet (or this one), else a text of its own.
    CPathText Suffix(size_t start) const;

    std::string_view View() const { return std::string_view(c_str(), size()); }
    operator std::string_view() const { return View(); } // NOLINT(google-explicit-constructor)
    explicit operator std::string() const { return std::string(View()); }
    std::string Str() const { return std::string(View()); }

    // Named as std::string's own, so code written for one reads the other.
    // NOLINTBEGIN(readability-identifier-naming)
    const char* c_str() const { return handle == 0 ? "" : Chars(Block()) + Start(); }
    const char* data() const { return c_str(); }
    size_t size() const { return handle == 0 ? 0 : Block()->length - Start(); }
    bool empty() const { return size() == 0; }
    char front() const { return View().front(); }
    char back() const { return View().back(); }
    size_t find(std::string_view text, size_t from = 0) const { return View().find(text, from); }
    size_t find(char c, size_t from = 0) const { return View().find(c, from); }
    size_t rfind(char c, size_t from = std::string_view::npos) const
    {
        return View().rfind(c, from);
    }
    size_t rfind(std::string_view text, size_t from = std::string_view::npos) const
    {
        return View().rfind(text, from);
    }
    std::string_view substr(size_t start, size_t count = std::string_view::npos) const
    {
        return View().substr(start, count);
    }
    bool starts_with(std::string_view text) const { return View().starts_with(text); }
    bool ends_with(std::string_view text) const { return View().ends_with(text); }
    // NOLINTEND(readability-identifier-naming)

    friend bool operator==(const CPathText& a, std::string_view b) { return a.View() == b; }
    friend std::strong_ordering operator<=>(const CPathText& a, std::string_view b)
    {
        return a.View() <=> b;
    }
    friend std::string operator+(const std::string& a, const CPathText& b)
    {
        return a + std::string(b.View());
    }
    friend std::string operator+(std::string&& a, const CPathText& b)
    {
        a.append(b.View());
        return std::move(a);
    }
    friend std::string operator+(const char* a, const CPathText& b)
    {
        return std::string(a).append(b.View());
    }
    friend std::string operator+(const CPathText& a, std::string_view b)
    {
        return std::string(a.View()).append(b);
    }
    friend std::string operator+(const CPathText& a, const char* b)
    {
        return std::string(a.View()).append(b);
    }
    friend std::ostream& operator<<(std::ostream& out, const CPathText& text)
    {
        return out << text.View();
    }

private:
    friend class CPathArena;
    struct SBlock
    {
        std::atomic<uint32_t> refs;
        uint32_t length;
        // Where the one end viewed by a suffix handle starts; 0 while none is.
        std::atomic<uint32_t> end;
        // How far back its arena slab starts; 0 for a block of its own.
        uint32_t slabOffset;
    };
    static constexpr uintptr_t kEndBit = 1;

    static uintptr_t Make(std::string_view text, CPathArena* arena = nullptr);
    static const char* Chars(const SBlock* block)
    {
        return reinterpret_cast<const char*>(block + 1);
    }
    SBlock* Block() const { return reinterpret_cast<SBlock*>(handle & ~kEndBit); }
    uint32_t Start() const
    {
        return (handle & kEndBit) != 0 ? Block()->end.load(std::memory_order_relaxed) : 0;
    }
    void Hold() const
    {
        if (handle != 0) {
            Block()->refs.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void Release();

    uintptr_t handle = 0;
};

// Hands out the blocks of many paths made together (a scan's) from large slabs: a million
// blocks of their own would cost a million allocations and their rounding. Used by one thread;
// the paths it made are like any other.
class CPathArena
{
public:
    CPathArena() = default;
    CPathArena(const CPathArena&) = delete;
    CPathArena& operator=(const CPathArena&) = delete;
    ~CPathArena() { Drop(); }

private:
    friend class CPathText;
    struct SSlab
    {
        std::atomic<uint32_t> live; // blocks not yet released, and the arena's own hold
    };
    static constexpr size_t kSlabBytes = size_t{1} << 20;

    // Room for a block of `bytes` (at most an eighth of a slab), and its offset in the slab.
    char* Take(size_t bytes, uint32_t& offset);
    // Lets go of the slab being filled.
    void Drop();
    static void Release(SSlab* slab);

    SSlab* slab = nullptr;
    size_t used = 0;
};
