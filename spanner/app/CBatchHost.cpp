/*
 * Gives the headless mode its ISpannerHost: status texts, message boxes and detail tails are
 * written to one stream, escaped when it is a terminal. On a terminal SetStatus repaints one
 * self-overwriting line, throttled to one paint per kTerminalFrame; statusPending and linePainted
 * together let EndCommand leave the last status on a line of its own, or print it for the first
 * time when nothing was painted. Message boxes first clear the painted line so their text is not
 * mixed into it.
 */
#include "spanner/app/CBatchHost.h"

#include "platform/common/CTerminalStatusLine.h"
#include "platform/common/TextFormat.h"
#include "spanner/settings/SpannerSettings.h"

#include <algorithm>
#include <thread>
#include <vector>

// Each run of CR and LF bytes becomes one blank: "a\r\n\nb" gives "a b", and a leading break gives
// a leading blank.
std::string OneLine(const std::string& text)
{
    std::string line;
    line.reserve(text.size());
    bool inBreak = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            if (!inBreak) {
                line += ' ';
            }
            inBreak = true;
        } else {
            line += c;
            inBreak = false;
        }
    }
    return line;
}

// The text is always kept, so EndCommand can still print it when no paint happened.
void CBatchHost::SetStatus(std::string_view text)
{
    lastStatus.assign(text);
    statusPending = true;
    if (!isTerminal) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPaint >= kTerminalFrame) {
        lastPaint = now;
        Paint();
    }
}

void CBatchHost::SetProgress(double fraction)
{
    progress = fraction;
}

void CBatchHost::Paint()
{
    const std::string line =
        PaintedStatusLine(out, TerminalText(OneLine(lastStatus)), progress, 30);
    std::fputs(line.c_str(), out);
    std::fflush(out);
    linePainted = true;
    statusPending = false;
}

void CBatchHost::ClearLine()
{
    if (linePainted) {
        // CR returns to the line's start and ESC [K erases to its end.
        std::fputs("\r\x1b[K", out);
        linePainted = false;
    }
}

void CBatchHost::MessageBox(const std::string& text)
{
    ClearLine();
    std::fprintf(out, "mavrel: %s\n", Shown(OneLine(text)).c_str());
    std::fflush(out);
    // The status text was wiped off the screen, so it still needs printing or repainting.
    statusPending = !lastStatus.empty();
}

void CBatchHost::MessageBoxWithDetails(const std::string& text, const std::string& details)
{
    MessageBox(text);
    // The last lines that hold something; a CR ends a line too (progress rewrites itself).
    std::vector<std::string_view> lines;
    const std::string_view all(details);
    size_t end = all.size();
    // Scans backwards from the end: for "a\nb\r\n" the two empty lines at the end are skipped and
    // "b", then "a", are collected; blank lines do not count toward the limit.
    while (end > 0 && lines.size() < kShownDetailLines) {
        const size_t start = all.find_last_of("\r\n", end - 1);
        const size_t from = start == std::string_view::npos ? 0 : start + 1;
        const std::string_view line = all.substr(from, end - from);
        if (line.find_first_not_of(" \t") != std::string_view::npos) {
            lines.push_back(line);
        }
        end = start == std::string_view::npos ? 0 : start;
    }
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::fprintf(out, "mavrel: | %s\n", Shown(std::string(*line)).c_str());
    }
    std::fflush(out);
}

bool CBatchHost::ConfirmNameChanges(const std::string& text)
{
    // One block, a name a line: the list is read, not scanned as a status line.
    ClearLine();
    size_t start = 0;
    // Only the first line gets the "mavrel: " prefix; the answer is always yes, so the command
    // goes on.
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::fprintf(out, "%s%s\n", start == 0 ? "mavrel: " : "",
                     Shown(text.substr(start, end - start)).c_str());
        start = end + 1;
    }
    std::fflush(out);
    statusPending = !lastStatus.empty();
    return true;
}

std::string CBatchHost::Shown(const std::string& line) const
{
    return isTerminal ? TerminalText(line) : line;
}

void CBatchHost::Beep(int, int)
{
    if (isTerminal) {
        std::fputc('\a', out);
        std::fflush(out);
    }
}

void CBatchHost::EndCommand()
{
    // Prints the last status only when it was pending or painted, and resets progress to -1 for
    // the next command.
    if (statusPending || linePainted) {
        ClearLine();
        std::fprintf(out, "%s\n", Shown(OneLine(lastStatus)).c_str());
        std::fflush(out);
    }
    statusPending = false;
    progress = -1;
}

void CBatchHost::WaitUntil(const std::function<bool()>& done)
{
    while (!done()) {
        // Polls every 20 ms until the condition holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
