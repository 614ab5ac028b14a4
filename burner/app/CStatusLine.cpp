/*
 * Writes the headless status to one stream under one mutex, in two modes. On a terminal, Set
 * repaints a single line with a carriage return and erase-to-end, at most once per frame, and
 * Message clears that line, prints its own lines, then repaints the pending text. Off a terminal,
 * a text is held until its key changes, a message arrives or Finish runs, so only the last text of
 * each step is printed. Finish ends the output; text still pending at the end is printed only by
 * it.
 */
#include "burner/app/CStatusLine.h"

#include "platform/common/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// About a sixtieth of a second. A text that Set skips for arriving too soon stays pending and is
// shown by the next paint, Message or Finish.
constexpr auto kFrame = std::chrono::microseconds(16667);

// The width comes from TIOCGWINSZ on the stream's descriptor; 80 when the query fails or reports 0
// columns, as for a pipe or file.
size_t TerminalColumns(std::FILE* out)
{
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

// At most `columns` characters of UTF-8 text, never splitting one.
std::string FitColumns(const std::string& text, size_t columns)
{
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A byte of the form 10xxxxxx continues a UTF-8 character and every other byte starts one,
        // so the cut falls only before a lead byte. Example: "héllo" with columns 2 returns "hé",
        // three bytes.
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
            if (chars == columns) {
                return text.substr(0, i);
            }
            ++chars;
        }
    }
    return text;
}

} // namespace

std::string EscapeControls(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 and DEL become four characters such as "\x09" for a tab; bytes from
        // 0x80 up pass unchanged, so UTF-8 names stay readable.
        if (byte < 0x20 || byte == 0x7f) {
            escaped += StrFormat("\\x%02x", byte);
        } else {
            escaped += c;
        }
    }
    return escaped;
}

void CStatusLine::Set(const std::string& newKey, const std::string& newText, double fraction)
{
    std::lock_guard<std::mutex> guard(lock);
    // Off a terminal a new key ends the previous step, so that step's last text is printed before
    // it is replaced; a repeated key just overwrites the held text.
    if (!isTerminal && pending && newKey != key && !text.empty()) {
        std::fprintf(out, "%s\n", EscapeControls(text).c_str());
    }
    key = newKey;
    text = newText;
    progress = fraction;
    pending = true;
    if (isTerminal) {
        const auto now = std::chrono::steady_clock::now();
        // lastPaint moves only when a paint happens, so a burst of texts paints the first and then
        // one per frame.
        if (now - lastPaint >= kFrame) {
            lastPaint = now;
            PaintLocked();
        }
    }
}

void CStatusLine::PaintLocked()
{
    std::string line = "\r\x1b[K";
    // One column less than the width is used. The bar takes 23 columns ("[", 20 cells, "] ") and
    // is drawn only when more than 40 remain: at 80 columns, 79 less 23 leaves 56 for the text,
    // and progress 0.5 fills lround(10.0) = 10 cells.
    size_t columns = TerminalColumns(out) - 1;
    if (progress >= 0 && columns > 40) {
        constexpr int kBarWidth = 20;
        const int filled =
            std::clamp(static_cast<int>(std::lround(progress * kBarWidth)), 0, kBarWidth);
        line += '[';
        line.append(static_cast<size_t>(filled), '#');
        line.append(static_cast<size_t>(kBarWidth - filled), ' ');
        line += "] ";
        columns -= kBarWidth + 3;
    }
    // Escaping comes before fitting, so the width counted is that of the text as it appears.
    line += FitColumns(EscapeControls(text), columns);
    std::fputs(line.c_str(), out);
    std::fflush(out);
    painted = true;
}

void CStatusLine::EndLineLocked()
{
    // On a terminal a text held back by the frame limit is painted first, and a newline is written
    // only if something is on the line.
    if (isTerminal) {
        if (pending) {
            PaintLocked();
        }
        if (painted) {
            std::fputc('\n', out);
        }
    } else if (pending && !text.empty()) {
        std::fprintf(out, "%s\n", EscapeControls(text).c_str());
    }
    // Both flags are cleared so the next Set starts a new line or step.
    pending = false;
    painted = false;
}

void CStatusLine::Message(const std::string& message)
{
    std::lock_guard<std::mutex> guard(lock);
    // The painted status line is erased first so the message starts at column 0 and does not mix
    // with it.
    if (isTerminal && painted) {
        std::fputs("\r\x1b[K", out);
        painted = false;
    } else if (!isTerminal && pending) {
        // The step that led to the message comes first.
        if (!text.empty()) {
            std::fprintf(out, "%s\n", EscapeControls(text).c_str());
        }
        pending = false;
    }
    size_t start = 0;
    const char* prefix = "korvex: ";
    // The message is split at '\n': the first line gets "korvex: ", later ones two spaces, and
    // empty lines are dropped, yet an empty message still prints "korvex: " once. Example:
    // "a\n\nb" prints "korvex: a" and "  b".
    while (start <= message.size()) {
        size_t end = message.find('\n', start);
        if (end == std::string::npos) {
            end = message.size();
        }
        if (end > start || message.empty()) {
            std::fprintf(out, "%s%s\n", prefix,
                         EscapeControls(message.substr(start, end - start)).c_str());
            prefix = "  ";
        }
        start = end + 1;
    }
    std::fflush(out);
    // The pending status is repainted below the message, so on a terminal it stays the last line.
    if (isTerminal && pending) {
        PaintLocked();
    }
}

void CStatusLine::Finish()
{
    std::lock_guard<std::mutex> guard(lock);
    // The explicit flush is needed because off a terminal EndLineLocked writes without flushing.
    EndLineLocked();
    std::fflush(out);
}
