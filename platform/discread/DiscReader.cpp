/*
 * Chooses a reader for a disc path and maps host bytes to the form image trees use:
 * DiscUnicodeForm keeps valid UTF-8 sequences and re-encodes every other byte as a Latin-1
 * character, and OpenDisc tries UDF, then ISO 9660, unless an opener reports a damaged image.
 */
#include "platform/discread/DiscReader.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when the byte there starts none.
size_t Utf8SequenceLength(const std::string& bytes, size_t i)
{
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
        return 1;
    }
    size_t extra = 0;
    uint32_t value = 0;
    uint32_t minimum = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1, value = c & 0x1Fu, minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2, value = c & 0x0Fu, minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3, value = c & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    // The last continuation byte must lie inside the string: at i = 1 in a 2-byte string, a lead
    // that needs one more byte gives 0.
    if (i + extra >= bytes.size()) {
        return 0;
    }
    for (size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    // Overlong forms, values past U+10FFFF and surrogates are refused: E0 80 80 decodes to 0,
    // below the minimum 0x800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return extra + 1;
}

} // namespace

std::string DiscUnicodeForm(const std::string& bytes)
{
    std::string form;
    form.reserve(bytes.size() + 8);
    size_t i = 0;
    while (i < bytes.size()) {
        if (const size_t length = Utf8SequenceLength(bytes, i); length > 0) {
            form.append(bytes, i, length);
            i += length;
            continue;
        }
        // A byte that starts no valid sequence becomes two bytes: 0xE9 gives C3 A9.
        const auto c = static_cast<unsigned char>(bytes[i++]);
        form += static_cast<char>(0xC0 | (c >> 6));
        form += static_cast<char>(0x80 | (c & 0x3F));
    }
    return form;
}

std::unique_ptr<IDiscReader> OpenDisc(const std::string& path, std::string& error)
{
    struct stat info
    {
    };
    if (stat(path.c_str(), &info) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        return OpenFolderDisc(path, error);
    }
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
        error = "neither a folder, an image file nor a drive";
        return nullptr;
    }
    std::string udfError;
    if (auto udf = OpenUdfDisc(path, udfError)) {
        return udf;
    }
    // A damaged UDF image is refused outright rather than retried as ISO 9660.
    if (udfError.rfind(kDamagedImage, 0) == 0) {
        error = udfError;
        return nullptr;
    }
    std::string isoError;
    if (auto iso = OpenIsoDisc(path, isoError)) {
        return iso;
    }
    // Otherwise the ISO reader's reason is kept inside the general message.
    error = isoError.rfind(kDamagedImage, 0) == 0
                ? isoError
                : "no UDF or ISO 9660 file system found (" + isoError + ")";
    return nullptr;
}
