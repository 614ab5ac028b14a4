#pragma once

#include <string>
#include <string_view>

// One line of a checksum list as `sha256sum` writes it: "HEX  path\n". A path holding '\',
// a line feed or a carriage return starts the line with '\' and is written with "\\", "\n"
// and "\r" in their places; every other byte is written raw.
std::string ChecksumLine(std::string_view hex, std::string_view path);

// The line's length for a 64-digit digest, known before the digest is.
size_t ChecksumLineBytes(std::string_view path);
