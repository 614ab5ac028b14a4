#pragma once

#include <cstdint>
#include <string>

// Largest Disk Size, in MB, whose byte count the packing can represent.
inline constexpr int64_t kMaxDiskSizeMB = 4194303;

// The Disk Size field's number: a signed whole number, 0 for text that is no number.
int32_t ParseDiskSizeField(const std::string& text);
