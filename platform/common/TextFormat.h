#pragma once

#include <string>
#include <string_view>

// printf-style formatting into a std::string: the texts of both programs are written with the
// classic format strings, and this keeps their rounding and padding exactly.
std::string StrFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text for a terminal: control characters (C0, DEL, and C1 as UTF-8) are shown escaped as
// "\e", "\x07" or "\u009b", so no name can move the cursor, retitle or clear the terminal.
std::string TerminalText(std::string_view text);

// The value of one hex digit, either case; -1 for any other character.
int HexDigitValue(char c);
