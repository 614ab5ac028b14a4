/*
 * Builds the graft list text from disk entries, escaping each path and writing one disc=source
 * line per entry.
 */
#include "spanner/mastering/GraftList.h"

#include "spanner/mastering/EntryText.h"

#include <algorithm>

std::string EscapeGraftPath(std::string_view path)
{
    std::string escaped;
    escaped.reserve(path.size());
    for (const char c : path) {
        // Escaping the backslash as well keeps an escaped '=' apart from a literal backslash;
        // "a=b" becomes "a\=b".
        if (c == '\\' || c == '=') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

void AppendGraftLine(std::string& list, std::string_view discPath, std::string_view sourcePath)
{
    list += EscapeGraftPath(discPath);
    list += '=';
    list += EscapeGraftPath(sourcePath);
    list += '\n';
}

std::string FormatGraftList(const std::vector<DiskEntry>& entries, const std::string& emptyFolder,
                            size_t& longestName)
{
    std::string text;
    longestName = 0;
    for (const DiskEntry& entry : entries) {
        // Measured after escaping and in characters rather than bytes, because the escapes
        // lengthen what the tool reads.
        longestName = std::max(longestName, CharacterCount(EscapeGraftPath(entry.discPath)));
        AppendGraftLine(text, entry.discPath, entry.folder ? emptyFolder : entry.sourcePath);
    }
    return text;
}
