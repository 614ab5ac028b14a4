#pragma once

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

// An unchangeable path shared by every copy: the scan's record and each plan entry made from it
// hold one block of text between them, and a disc path that ends the source path is a view of
// the same block. Copies are cheap and safe across threads; the text stays NUL-terminated.
class CPathText
{
public:
    CPathText() = default;
    CPathText(std::string_view text) : block(Make(text)) {} // NOLINT(google-explicit-constructor)
    CPathText(const std::string& text) : CPathText(std::string_view(text)) {} // NOLINT
    CPathText(const char* text) : CPathText(std::string_view(text)) {}        // NOLINT
    CPathText(const CPathText& other) : block(other.block), offset(other.offset) { Hold(); }
    CPathText(CPathText&& other) noexcept : block(other.block), offset(other.offset)
    {
        other.block = nullptr;
        other.offset = 0;
    }
    CPathText& operator=(const CPathText& other)
    {
        CPathText copy(other);
        Swap(copy);
        return *this;
    }
    CPathText& operator=(CPathText&& other) noexcept
    {
        CPathText moved(std::move(other));
        Swap(moved);
        return *this;
    }
    ~CPathText() { Release(); }

    // The text from `start` on, sharing this one's block.
    CPathText Suffix(size_t start) const
    {
        CPathText suffix(*this);
        suffix.offset += static_cast<uint32_t>(std::min(start, size()));
        return suffix;
    }

    std::string_view View() const
    {
        return block == nullptr ? std::string_view()
                                : std::string_view(Chars() + offset, block->length - offset);
    }
    operator std::string_view() const { return View(); } // NOLINT(google-explicit-constructor)
    explicit operator std::string() const { return std::string(View()); }
    std::string Str() const { return std::string(View()); }

    const char* c_str() const { return block == nullptr ? "" : Chars() + offset; }
    const char* data() const { return c_str(); }
    size_t size() const { return block == nullptr ? 0 : block->length - offset; }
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
    struct SBlock
    {
        std::atomic<uint32_t> refs;
        uint32_t length;
    };

    static SBlock* Make(std::string_view text);
    const char* Chars() const { return reinterpret_cast<const char*>(block + 1); }
    void Hold() const
    {
        if (block != nullptr) {
            block->refs.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void Release();
    void Swap(CPathText& other) noexcept
    {
        std::swap(block, other.block);
        std::swap(offset, other.offset);
    }

    SBlock* block = nullptr;
    uint32_t offset = 0;
};
