#include "spanner/app/CBatchHost.h"

#include "platform/common/TextFormat.h"
#include "spanner/settings/SpannerSettings.h"

#include <algorithm>
#include <cmath>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr auto kFrame = std::chrono::microseconds(16667);

size_t TerminalColumns(std::FILE* out)
{
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

// Cuts UTF-8 text to at most `columns` characters without splitting one.
std::string_view FitColumns(std::string_view text, size_t columns)
{
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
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

void CBatchHost::SetStatus(std::string_view text)
{
    lastStatus.assign(text);
    statusPending = true;
    if (!isTerminal) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPaint >= kFrame) {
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
    std::string line = "\r\x1b[K";
    size_t columns = TerminalColumns(out) - 1;
    if (progress >= 0 && columns > 30) {
        constexpr int kBarWidth = 20;
        const int filled = static_cast<int>(std::lround(progress * kBarWidth));
        line += '[';
        line.append(static_cast<size_t>(std::clamp(filled, 0, kBarWidth)), '#');
        line.append(static_cast<size_t>(kBarWidth - std::clamp(filled, 0, kBarWidth)), ' ');
        line += "] ";
        columns -= kBarWidth + 3;
    }
    line.append(FitColumns(TerminalText(OneLine(lastStatus)), columns));
    std::fputs(line.c_str(), out);
    std::fflush(out);
    linePainted = true;
    statusPending = false;
}

void CBatchHost::ClearLine()
{
    if (linePainted) {
        std::fputs("\r\x1b[K", out);
        linePainted = false;
    }
}

void CBatchHost::MessageBox(const std::string& text)
{
    ClearLine();
    std::fprintf(out, "mavrel: %s\n", Shown(OneLine(text)).c_str());
    std::fflush(out);
    statusPending = !lastStatus.empty();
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
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
