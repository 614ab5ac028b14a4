/*
 * Formats sha256sum-style checksum lines and predicts their length, counting one extra byte for
 * each escaped character and one for the leading backslash.
 */
#include "platform/common/ChecksumLine.h"

namespace {

constexpr size_t kHexDigits = 64;

bool NeedsEscape(std::string_view path)
{
    return path.find_first_of("\\\n\r") != std::string_view::npos;
}

} // namespace

std::string ChecksumLine(std::string_view hex, std::string_view path)
{
    std::string line;
    line.reserve(ChecksumLineBytes(path));
    const bool escape = NeedsEscape(path);
    if (escape) {
        line += '\\';
    }
    line.append(hex);
    line += "  ";
    for (const char c : path) {
        if (escape && c == '\\') {
            line += "\\\\";
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += c;
        }
    }
    line += '\n';
    return line;
}

size_t ChecksumLineBytes(std::string_view path)
{
    // 64 digits, two blanks, the path and a line feed. Path "a\nb" gives 70, plus the leading '\'
    // and one more for "\n", so 72.
    size_t bytes = kHexDigits + 2 + path.size() + 1;
    if (NeedsEscape(path)) {
        ++bytes;
        for (const char c : path) {
            bytes += (c == '\\' || c == '\n' || c == '\r') ? 1 : 0;
        }
    }
    return bytes;
}
