/*
 * Converts names between the forms the image's file systems use. Bytes are decoded to code points,
 * with any byte outside valid UTF-8 kept as its Latin-1 character. The code points are then mapped
 * to ISO 9660 d-characters, Joliet UTF-16 or OSTA compressed Unicode, each cut to a field's limit
 * without splitting a surrogate pair. The reverse helpers turn UTF-16 or OSTA names back into
 * UTF-8, the way a reader of the disc reports them.
 */
#include "platform/fsimage/FsiNames.h"

std::u32string FsiDecodeName(std::string_view bytes, bool* allUtf8)
{
    if (allUtf8) {
        *allUtf8 = true;
    }
    std::u32string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t extra = 0;
        char32_t value = c;
        char32_t minimum = 0;
        // Lead bytes 0xC0 and 0xC1 (which could only make overlong ASCII) and 0xF5 and above (past
        // U+10FFFF) are left out of these ranges, so they stay invalid.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            value = c & 0x1F;
            minimum = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            value = c & 0x0F;
            minimum = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            value = c & 0x07;
            minimum = 0x10000;
        }
        // A byte that is neither ASCII nor an accepted lead byte, such as a stray continuation
        // byte 0x80 to 0xBF, is invalid from the start.
        bool valid = c < 0x80 || extra > 0;
        if (extra > 0) {
            // The bytes i+1 to i+extra must all exist, so a lead byte at the end is invalid:
            // "\xC3" alone gives i=0, extra=1, and 1 >= 1 holds.
            if (i + extra >= bytes.size()) {
                valid = false;
            }
            for (size_t k = 1; valid && k <= extra; ++k) {
                const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
                if ((next & 0xC0) != 0x80) {
                    valid = false;
                } else {
                    value = (value << 6) | (next & 0x3F);
                }
            }
            // Rejects overlong forms, values past U+10FFFF and surrogates: E0 80 80 decodes to 0,
            // which is below the minimum 0x800.
            if (valid &&
                (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))) {
                valid = false;
            }
        }
        // Only the bad lead byte is consumed, so the bytes after it are examined again: "\xC3("
        // yields U+00C3 and then '('.
        if (!valid) {
            if (allUtf8) {
                *allUtf8 = false;
            }
            out.push_back(c);
            ++i;
            continue;
        }
        out.push_back(value);
        i += extra + 1;
    }
    return out;
}

std::string FsiIsoChars(std::u32string_view text, size_t maxLength)
{
    std::string out;
    for (char32_t c : text) {
        if (out.size() >= maxLength) {
            break;
        }
        // Only ASCII letters, digits and '_' survive, so "café" becomes "CAF_". Output grows by
        // one per input character, so at most maxLength characters are read.
        if (c >= 'a' && c <= 'z') {
            out.push_back(static_cast<char>(c - 'a' + 'A'));
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('_');
        }
    }
    return out;
}

std::u16string FsiUtf16(std::u32string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        // Pairs are built from the offset above 0x10000: U+1F600 gives v=0xF600, which becomes
        // 0xD83D followed by 0xDE00.
        if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::u16string FsiJolietChars(std::u32string_view text)
{
    std::u16string out = FsiUtf16(text);
    // Replacement runs on UTF-16 units, and surrogate units (0xD800 and up) match none of the
    // tests, so pairs pass through whole.
    for (char16_t& c : out) {
        if (c < 0x20 || c == u'*' || c == u'/' || c == u':' || c == u';' || c == u'?' ||
            c == u'\\') {
            c = u'_';
        }
    }
    return out;
}

std::u16string FsiCutUtf16(std::u16string_view text, size_t maxUnits)
{
    if (text.size() <= maxUnits) {
        return std::u16string(text);
    }
    size_t keep = maxUnits;
    // If the last unit kept is a high surrogate, it is dropped along with its partner: cutting
    // "ab" plus a pair to 3 units leaves "ab".
    if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) {
        --keep;
    }
    return std::u16string(text.substr(0, keep));
}

std::string FsiOstaCompress(std::u32string_view text, size_t maxBytes)
{
    // One byte per character whenever every character that fits in one byte each allows it:
    // a wide character past that point would be cut off anyway.
    bool narrow = true;
    // With maxBytes 5 and "abcd€", only "abcd" is checked, so the name stays narrow as the bytes 8
    // a b c d.
    for (char32_t c : text.substr(0, maxBytes > 0 ? maxBytes - 1 : 0)) {
        if (c > 0xFF) {
            narrow = false;
        }
    }
    std::string out;
    if (narrow) {
        out.push_back(8);
        for (char32_t c : text) {
            // The compression byte counts toward maxBytes, so at most maxBytes-1 characters follow
            // it.
            if (out.size() + 1 > maxBytes) {
                break;
            }
            out.push_back(static_cast<char>(c));
        }
        return out;
    }
    out.push_back(16);
    // Each unit takes two bytes after the compression byte: maxBytes 254 keeps 126 units, 253
    // bytes in all.
    const std::u16string wide = FsiCutUtf16(FsiUtf16(text), (maxBytes - 1) / 2);
    for (char16_t c : wide) {
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

std::string FsiNumberSuffix(uint64_t n)
{
    std::string out(1, '_');
    out.append(std::to_string(n));
    return out;
}

bool FsiRockRidgeKeepsName(std::string_view name)
{
    return name.size() <= 255;
}

void FsiAppendUtf8(std::string& out, char32_t c)
{
    // The byte count is chosen by range: U+00E9 becomes 0xC3 0xA9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

void FsiAppendUtf16AsUtf8(std::string& out, std::u16string_view units)
{
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        // A high surrogate is joined only when a low surrogate follows; otherwise each unit goes
        // out alone as three bytes.
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
            units[i + 1] <= 0xdfff) {
            c = 0x10000 + ((c - 0xd800) << 10) + (units[++i] - 0xdc00);
        }
        FsiAppendUtf8(out, c);
    }
}

std::u16string FsiOstaToUtf16(const std::string& osta)
{
    std::u16string out;
    // Any compression byte other than 16 is read as narrow, and an empty string gives an empty
    // result.
    const bool wide = !osta.empty() && static_cast<uint8_t>(osta[0]) == 16;
    for (size_t i = 1; i < osta.size(); i += wide ? 2 : 1) {
        const auto byte = [&osta](size_t at) { return static_cast<uint8_t>(osta[at]); };
        // In the wide form, an odd trailing byte becomes a unit on its own.
        out.push_back(wide && i + 1 < osta.size()
                          ? static_cast<char16_t>((byte(i) << 8) | byte(i + 1))
                          : static_cast<char16_t>(byte(i)));
    }
    return out;
}
