#pragma once

#include <string>
#include <string_view>

// Writes `bytes` as the whole file; on failure `error` says why.
bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& error);

// The same, through "PATH.part" renamed into place: a reader never sees a file cut short, and
// on failure the old file (if any) stays as it was.
bool ReplaceWholeFile(const std::string& path, std::string_view bytes, std::string& error);
