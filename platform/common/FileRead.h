#pragma once

#include <cstdint>
#include <string>

// Inputs that are read whole (a profile, a list) must be regular files of a sane size: a
// device or pipe (/dev/zero, a FIFO) would be read forever or wait for a writer.

// Why `path` is not such a file ("not a regular file", "larger than 16 MB", the system's
// reason it cannot be opened), or "" when it is one. The file is opened without waiting.
std::string WhyNotReadable(const std::string& path, uint64_t limit);

// Reads the whole of such a file into `bytes`. False with the reason in `error` when it is not
// one; a missing file gives false with `missing` set.
bool ReadWholeFile(const std::string& path, uint64_t limit, std::string& bytes, std::string& error,
                   bool* missing = nullptr);
