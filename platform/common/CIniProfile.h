#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A small INI profile: "[Section]" headers and "key=value" lines. Keys may hold blanks and are
// matched without regard to ASCII case; lines we do not know (other keys, sections, comments)
// are kept as they were when the profile is saved again.
class CIniProfile
{
public:
    static constexpr uint64_t kMaxProfileBytes = 16 << 20;

    // A missing file gives an empty profile and false. So does a file that is not to be read
    // (a pipe or device, larger than kMaxProfileBytes, unreadable): `refused` then says why,
    // and the file must not be saved over.
    bool Load(const std::string& path, std::string* refused = nullptr);
    // Writes the whole file or leaves the old one untouched. A link is followed only when it
    // belongs to root or to this user; otherwise, or when writing fails, `refused` says why.
    bool Save(const std::string& path, std::string* refused = nullptr) const;

    std::optional<std::string> GetString(const std::string& section, const std::string& key) const;
    // Like the classic profile call: the default when the key is missing, the leading whole
    // number of the value otherwise (0 when it has none).
    int GetInt(const std::string& section, const std::string& key, int defaultValue) const;
    void SetString(const std::string& section, const std::string& key, const std::string& value);
    void SetInt(const std::string& section, const std::string& key, int value);

private:
    struct Line
    {
        std::string text;    // as read, for lines we keep untouched
        std::string section; // the section the line belongs to
        std::string key;     // empty unless it is a key=value line
        std::string value;
        bool changed = false; // written as key=value instead of its old text
    };

    std::vector<Line> lines;
};
