#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

// A terminal's status line is painted at most once a frame.
inline constexpr auto kTerminalFrame = std::chrono::microseconds(16667);
// Goes to the start of the terminal's line and erases it.
inline constexpr const char* kClearTerminalLine = "\r\x1b[K";

// The columns of the terminal `out` writes to; 80 when it tells none.
size_t TerminalColumns(std::FILE* out);

// At most `columns` characters of UTF-8 text, never splitting one.
std::string_view FitColumns(std::string_view text, size_t columns);

// The self-overwriting status line for `out`: the line erased, a 20-column bar when `fraction`
// is 0 to 1 and more than `barFrom` columns are left for it, then `shown` cut to what is left
// (the last column stays free, so the cursor never wraps).
std::string PaintedStatusLine(std::FILE* out, std::string_view shown, double fraction,
                              size_t barFrom);

// A batch mode's status output on standard error, safe from any thread. On a terminal one
// self-overwriting line, painted at most once per frame (the last text always shows);
// otherwise only the last text of each step is printed, a step being a run of texts with the
// same key.
class CTerminalStatusLine
{
public:
    // `program` starts each message line ("korvex").
    CTerminalStatusLine(std::FILE* stream, bool terminal, std::string program)
        : out(stream), isTerminal(terminal), messagePrefix(std::move(program) + ": ")
    {
    }

    // `fraction` 0 to 1 draws a bar on a terminal; below 0 none.
    void Set(const std::string& key, const std::string& text, double fraction = -1);
    // A line of its own ("PROGRAM: TEXT"); the lines of a multi-line text are joined by blanks.
    // Every text shows its control characters escaped.
    void Message(const std::string& text);
    // Prints what is still pending and ends the line.
    void Finish();

private:
    void PaintLocked();
    void EndLineLocked();

    std::mutex lock;
    std::FILE* out;
    bool isTerminal;
    std::string messagePrefix;
    std::string key;
    std::string text;
    double progress = -1;
    bool pending = false;
    bool painted = false;
    std::chrono::steady_clock::time_point lastPaint{};
};
