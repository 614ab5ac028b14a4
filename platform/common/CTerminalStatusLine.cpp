/*
 * Builds and writes the status line for batch output. On a terminal, Set repaints one erased line
 * at most once a frame, and text left unpainted stays pending until a later paint, Message or
 * Finish. Elsewhere, each step's last text is printed as its own line when the key changes, a
 * message comes, or Finish is called. One mutex orders all writes.
 */
#include "platform/common/CTerminalStatusLine.h"

#include "platform/common/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <sys/ioctl.h>
#include <unistd.h>

size_t TerminalColumns(std::FILE* out)
{
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    // ioctl fails when `out` is not a terminal.
    return 80;
}

std::string_view FitColumns(std::string_view text, size_t columns)
{
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Counts only bytes that start a character (not 10xxxxxx) and cuts where the next one
        // would start. "héllo" with 2 columns is cut at byte 3, keeping "hé" whole.
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
            if (chars == columns) {
                return text.substr(0, i);
            }
            ++chars;
        }
    }
    return text;
}

std::string PaintedStatusLine(std::FILE* out, std::string_view shown, double fraction,
                              size_t barFrom)
{
    std::string line = kClearTerminalLine;
    size_t columns = TerminalColumns(out) - 1;
    if (fraction >= 0 && columns > barFrom) {
        constexpr int kBarWidth = 20;
        const int filled =
            std::clamp(static_cast<int>(std::lround(fraction * kBarWidth)), 0, kBarWidth);
        line += '[';
        line.append(static_cast<size_t>(filled), '#');
        line.append(static_cast<size_t>(kBarWidth - filled), ' ');
        line += "] ";
        // Subtracts '[', the bar and "] ": on 80 columns, 79 usable minus 23 leaves 56 for the
        // text.
        columns -= kBarWidth + 3;
    }
    line.append(FitColumns(shown, columns));
    return line;
}

namespace {

// One line for the terminal: each run of line breaks becomes a blank, and control characters
// (C0, DEL, C1) are escaped as Mavrel shows them.
std::string ShownLine(const std::string& text)
{
    std::string line;
    line.reserve(text.size());
    bool inBreak = false;
    for (const char c : text) {
        const bool isBreak = c == '\n' || c == '\r';
        if (!isBreak) {
            line += c;
        } else if (!inBreak) {
            line += ' ';
        }
        inBreak = isBreak;
    }
    // A trailing break leaves no trailing blank: "a\r\n\nb\n" becomes "a b".
    if (inBreak) {
        line.pop_back();
    }
    return TerminalText(line);
}

} // namespace

void CTerminalStatusLine::Set(const std::string& newKey, const std::string& newText,
                              double fraction)
{
    std::lock_guard<std::mutex> guard(lock);
    // A new key ends the previous step, whose last text is printed now.
    if (!isTerminal && pending && newKey != key && !text.empty()) {
        std::fprintf(out, "%s\n", ShownLine(text).c_str());
    }
    key = newKey;
    text = newText;
    progress = fraction;
    pending = true;
    if (isTerminal) {
        const auto now = std::chrono::steady_clock::now();
        // lastPaint starts at the clock's epoch, so the first Set paints; a text skipped here
        // stays pending.
        if (now - lastPaint >= kTerminalFrame) {
            lastPaint = now;
            PaintLocked();
        }
    }
}

void CTerminalStatusLine::PaintLocked()
{
    // The bar shows only where more than 40 columns are left for it.
    const std::string line = PaintedStatusLine(out, ShownLine(text), progress, 40);
    std::fputs(line.c_str(), out);
    std::fflush(out);
    painted = true;
}

void CTerminalStatusLine::EndLineLocked()
{
    if (isTerminal) {
        if (pending) {
            PaintLocked();
        }
        // Only a painted line needs ending, since a message may have erased it.
        if (painted) {
            std::fputc('\n', out);
        }
    } else if (pending && !text.empty()) {
        std::fprintf(out, "%s\n", ShownLine(text).c_str());
    }
    pending = false;
    painted = false;
}

void CTerminalStatusLine::Message(const std::string& message)
{
    std::lock_guard<std::mutex> guard(lock);
    if (isTerminal && painted) {
        std::fputs(kClearTerminalLine, out);
        painted = false;
    } else if (!isTerminal && pending) {
        // The step that led to the message comes first.
        if (!text.empty()) {
            std::fprintf(out, "%s\n", ShownLine(text).c_str());
        }
        pending = false;
    }
    std::fprintf(out, "%s%s\n", messagePrefix.c_str(), ShownLine(message).c_str());
    std::fflush(out);
    // The status line reappears below the message.
    if (isTerminal && pending) {
        PaintLocked();
    }
}

void CTerminalStatusLine::Finish()
{
    std::lock_guard<std::mutex> guard(lock);
    EndLineLocked();
    std::fflush(out);
}
