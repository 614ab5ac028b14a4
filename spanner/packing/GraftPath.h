#pragma once

#include <string>
#include <string_view>

// A path as the mastering tool's graft list takes it: '\' and '=' carry a backslash. Shared by
// the ISO back end that writes the list and the packing that measures disks with the same tool.
inline std::string EscapeGraftPath(std::string_view path)
{
    std::string escaped;
    escaped.reserve(path.size());
    for (const char c : path) {
        if (c == '\\' || c == '=') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}
