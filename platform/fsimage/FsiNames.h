#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Name and label mapping for each file system. Names arrive as bytes (UTF-8 as a rule); a byte
// that is not part of valid UTF-8 stands for the Latin-1 character of the same value, and
// `allUtf8` (when given) is set false.
std::u32string FsiDecodeName(std::string_view bytes, bool* allUtf8 = nullptr);

// ISO 9660 d-characters: letters upper-cased, digits and '_' kept, everything else '_'.
std::string FsiIsoChars(std::u32string_view text, size_t maxLength);

std::u16string FsiUtf16(std::u32string_view text);

// Joliet: UCS-2 with surrogate pairs; control characters and * / : ; ? \ become '_'.
std::u16string FsiJolietChars(std::u32string_view text);

// Cuts `text` to at most `maxUnits` units without splitting a surrogate pair.
std::u16string FsiCutUtf16(std::u16string_view text, size_t maxUnits);

// OSTA compressed Unicode: a compression byte (8 = one byte per character up to U+00FF,
// 16 = UTF-16 big-endian) followed by the characters; `maxBytes` counts the compression byte.
std::string FsiOstaCompress(std::u32string_view text, size_t maxBytes);

// Appends one character as UTF-8 (a lone surrogate as its three bytes).
void FsiAppendUtf8(std::string& out, char32_t c);
// Appends UTF-16 units as UTF-8, surrogate pairs joined: a name as a reader of the disc gives it.
void FsiAppendUtf16AsUtf8(std::string& out, std::u16string_view units);
// An OSTA compressed name as the UTF-16 units it stands for.
std::u16string FsiOstaToUtf16(const std::string& osta);

// "_N", which numbers names that clash after mapping.
std::string FsiNumberSuffix(uint64_t n);

// Rock Ridge holds a name whole when it is at most 255 bytes (what a POSIX reader takes); a
// longer name gets no Rock Ridge name, and readers show its ISO 9660 name.
bool FsiRockRidgeKeepsName(std::string_view name);
