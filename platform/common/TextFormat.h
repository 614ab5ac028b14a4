#pragma once

#include <string>

// printf-style formatting into a std::string: the texts of both programs are written with the
// classic format strings, and this keeps their rounding and padding exactly.
std::string StrFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
