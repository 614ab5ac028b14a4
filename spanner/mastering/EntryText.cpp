/*
 * Small text and path helpers for messages: counting UTF-8 characters, listing names with a cap,
 * making line breaks visible, stripping folder and extension, and asking stat what kind of thing a
 * path is.
 */
#include "spanner/mastering/EntryText.h"

#include <sys/stat.h>

namespace {

// A message lists this many names at most; the rest are counted.
constexpr size_t kNamesShown = 20;

} // namespace

std::string NameList(const std::vector<std::string>& names)
{
    std::string text;
    // With 23 names, 20 are listed and then "... and 3 more" follows; an empty vector gives an
    // empty string.
    for (size_t i = 0; i < names.size() && i < kNamesShown; ++i) {
        text += "\n" + names[i];
    }
    if (names.size() > kNamesShown) {
        text += "\n... and " + std::to_string(names.size() - kNamesShown) + " more";
    }
    return text;
}

size_t CharacterCount(std::string_view text)
{
    size_t count = 0;
    for (const char c : text) {
        // Continuation bytes have the form 10xxxxxx; every other byte starts a character, so the
        // two bytes of "é" count once.
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) {
            ++count;
        }
    }
    return count;
}

std::string VisibleName(std::string_view name)
{
    std::string text;
    for (const char c : name) {
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else {
            text += c;
        }
    }
    return text;
}

std::string FileStem(const std::string& path)
{
    // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is kept.
    std::string name = path.substr(path.rfind('/') + 1);
    // The dot > 0 test keeps a name such as ".config" whole instead of emptying it.
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    return name;
}

bool IsDirectory(const std::string& path)
{
    struct stat info
    {
    };
    // stat follows symbolic links, so a link to a folder counts as a folder; any stat failure
    // gives false.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
