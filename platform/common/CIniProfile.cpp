/*
 * Load turns the file into a list of Line records, each keeping its raw text along with the
 * section, key and value found in it. Save writes unchanged lines back exactly as read and changed
 * ones as key=value. The getters scan the lines in order and take the first case-insensitive
 * match. SetString either changes a matching line in place or inserts a new one inside its
 * section, starting the section at the end of the file if it is absent. Before writing, Save
 * follows any symbolic links with TrustedTarget and writes to the final target.
 */
#include "platform/common/CIniProfile.h"

#include "platform/common/FileRead.h"
#include "platform/common/FileWrite.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Strips whitespace from both ends: "  a b \r" gives "a b", and a string of blanks gives "".
std::string Trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Compares byte by byte after tolower; strings of different lengths never match.
bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Follows `path` through its links, each of which must belong to root or to us: a link
// another user planted (in a shared folder) would make us write wherever it points.
bool TrustedTarget(const std::string& path, std::string& target, std::string& why)
{
    constexpr int kMaxLinks = 40; // as the kernel's own limit
    target = path;
    // Allows 41 lstat calls: the last one must find a non-link.
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat info
        {
        };
        // A path that does not exist ends the walk successfully, so a new file can be created
        // where the final link points.
        if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return true;
        }
        if (info.st_uid != 0 && info.st_uid != geteuid()) {
            why = target + " is a link that belongs to another user (uid " +
                  std::to_string(info.st_uid) + ")";
            return false;
        }
        // A link's st_size is the length of its contents. One byte more lets a read that fills the
        // whole buffer be caught, as happens when the link changed meanwhile.
        std::string next(static_cast<size_t>(info.st_size) + 1, '\0');
        const ssize_t got = readlink(target.c_str(), next.data(), next.size());
        if (got < 0 || static_cast<size_t>(got) >= next.size()) {
            why = target + " is a link that cannot be read";
            return false;
        }
        next.resize(static_cast<size_t>(got));
        // A relative link is resolved against the folder of the link itself.
        target = next.front() == '/' ? next : FolderOf(target) + next;
    }
    why = path + " goes through too many links";
    return false;
}

} // namespace

bool CIniProfile::Load(const std::string& path, std::string* refused)
{
    // Cleared first, so a failed load leaves an empty profile.
    lines.clear();
    std::string bytes;
    std::string error;
    bool missing = false;
    if (!ReadWholeFile(path, kMaxProfileBytes, bytes, error, &missing)) {
        // A missing file is not a refusal; `refused` is set only for files that exist but were not
        // read.
        if (refused != nullptr && !missing) {
            *refused = error;
        }
        return false;
    }
    std::istringstream file(bytes);
    std::string section;
    std::string text;
    while (std::getline(file, text)) {
        // Drops the CR of a CRLF ending, so such files parse like LF ones.
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        // Every line starts out belonging to the current section; a header line below takes its
        // own new section.
        Line line{text, section, {}, {}};
        const std::string trimmed = Trim(text);
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            section = Trim(trimmed.substr(1, trimmed.size() - 2));
            line.section = section;
        } else if (const size_t equals = text.find('=');
                   equals != std::string::npos && trimmed[0] != ';' && trimmed[0] != '#') {
            line.key = Trim(text.substr(0, equals));
            line.value = Trim(text.substr(equals + 1));
        }
        // Blank, comment and unknown lines are kept too, so Save can write them back.
        lines.push_back(std::move(line));
    }
    return true;
}

bool CIniProfile::Save(const std::string& path, std::string* refused) const
{
    std::ostringstream out;
    for (const Line& line : lines) {
        // Every line ends in "\n", so a CRLF file is saved with LF endings.
        out << (line.changed ? line.key + "=" + line.value : line.text) << "\n";
    }
    // A profile kept as a link (in a dotfiles folder, say) stays one: its target is replaced.
    std::string target;
    std::string why;
    if (!TrustedTarget(path, target, why)) {
        if (refused) {
            *refused = "The settings were not saved: " + why;
        }
        return false;
    }
    std::string error;
    if (!WriteWholeFile(target, out.str(), error)) {
        if (refused) {
            *refused = "The settings were not saved to " + target + ": " + error;
        }
        return false;
    }
    return true;
}

std::optional<std::string> CIniProfile::GetString(const std::string& section,
                                                  const std::string& key) const
{
    for (const Line& line : lines) {
        // Lines without a key (headers, blanks, comments) never match; with duplicate keys, the
        // first one wins.
        if (!line.key.empty() && SameName(line.section, section) && SameName(line.key, key)) {
            return line.value;
        }
    }
    return std::nullopt;
}

int CIniProfile::GetInt(const std::string& section, const std::string& key, int defaultValue) const
{
    const std::optional<std::string> value = GetString(section, key);
    if (!value) {
        return defaultValue;
    }
    // Reads an optional sign, then digits up to the first non-digit: "42px" gives 42, "abc" and
    // "-" give 0.
    size_t i = 0;
    const bool negative = !value->empty() && (*value)[0] == '-';
    if (negative || (!value->empty() && (*value)[0] == '+')) {
        i = 1;
    }
    long long number = 0;
    for (; i < value->size() && std::isdigit(static_cast<unsigned char>((*value)[i])); ++i) {
        number = number * 10 + ((*value)[i] - '0');
        // Anything above 2147483647 gives 0, so "-2147483648" gives 0 as well.
        if (number > 2147483647LL) {
            return 0;
        }
    }
    return static_cast<int>(negative ? -number : number);
}

void CIniProfile::SetString(const std::string& section, const std::string& key,
                            const std::string& value)
{
    size_t insertAt = lines.size();
    bool sectionFound = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        // A section's header line carries that section's name, so it is visited here too.
        if (!SameName(lines[i].section, section)) {
            continue;
        }
        // Changes an existing key in place; `changed` makes Save write key=value, dropping the
        // line's original spacing.
        if (!lines[i].key.empty() && SameName(lines[i].key, key)) {
            lines[i].value = value;
            lines[i].changed = true;
            return;
        }
        sectionFound = true;
        // New keys go after the section's last key, before any blank lines that end it.
        const std::string trimmed = Trim(lines[i].text);
        // Only the header and key lines move the insertion point. For "[A]", "x=1", "", "[B]", a
        // new key for A goes at index 2, before the blank line.
        if (!lines[i].key.empty() || (!trimmed.empty() && trimmed.front() == '[')) {
            insertAt = i + 1;
        }
    }
    // A section that is absent gets a header at the end of the file, with the new key right after
    // it.
    if (!sectionFound) {
        lines.push_back(Line{"[" + section + "]", section, {}, {}});
        insertAt = lines.size();
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                 Line{{}, section, key, value, true});
}

void CIniProfile::SetInt(const std::string& section, const std::string& key, int value)
{
    SetString(section, key, std::to_string(value));
}
