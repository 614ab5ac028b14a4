#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Length in characters of UTF-8 text (a byte that starts no character counts as one).
size_t CharacterCount(std::string_view text);

// Names for a message, one a line after a line break each; a long list ends with a count.
std::string NameList(const std::vector<std::string>& names);

// A name as a message shows it: line breaks made visible.
std::string VisibleName(std::string_view name);

// The file name of a path without its folder and extension: /out/Disk_00.iso gives Disk_00.
std::string FileStem(const std::string& path);

bool IsDirectory(const std::string& path);
bool IsFile(const std::string& path);
