#pragma once

#include "spanner/host/ISpannerHost.h"
#include "spanner/settings/SpannerSettings.h"

#include <chrono>
#include <cstdio>
#include <string>

// The host of the headless mode: status texts and message boxes go to standard error. On a
// terminal the status is one self-overwriting line, painted at most once per frame; otherwise
// only the last status text of each command is printed.
class CBatchHost : public ISpannerHost
{
public:
    CBatchHost(std::FILE* stream, bool terminal) : out(stream), isTerminal(terminal) {}

    void SetStatus(std::string_view text) override;
    void SetProgress(double fraction) override;
    void MessageBox(const std::string& text) override;
    // The text on one line, then the last lines of the details (an outside program's output
    // ends with what went wrong), each on a line of its own.
    void MessageBoxWithDetails(const std::string& text, const std::string& details) override;
    // Prints the list as one block and writes on, as today's batch does.
    bool ConfirmNameChanges(const std::string& text) override;
    void Beep(int frequencyHz, int durationMs) override;
    ModifierKeys GetModifierKeys() override { return {}; }
    SCommandSettings GetSettings() override { return settings; }
    std::string GetTitle() override { return title; }
    void SetTitle(const std::string& text) override { title = text; }
    void WaitUntil(const std::function<bool()>& done) override;

    // The settings every command of the run works with: the profile's, with the options'.
    void SetSettings(SCommandSettings value) { settings = std::move(value); }
    // Ends one command: its last status text stays on its own line.
    void EndCommand();
    const std::string& LastStatus() const { return lastStatus; }
    // Takes the status line off the terminal, so that a line printed on another stream does
    // not land inside it; the next status text paints it again.
    void ClearLine();

private:
    void Paint();
    // A line as printed: escaped for a terminal, the bytes unchanged otherwise.
    std::string Shown(const std::string& line) const;

    std::FILE* out;
    bool isTerminal;
    SCommandSettings settings{kDefaultDiskSizeMB, OutputChoices(), "/"};
    std::string title = "Mavrel";
    std::string lastStatus;
    bool statusPending = false;
    double progress = -1;
    bool linePainted = false;
    std::chrono::steady_clock::time_point lastPaint{};
};

// The details' lines a batch run shows: a tool's log can run to thousands of progress lines.
inline constexpr size_t kShownDetailLines = 10;

// A message box's text on one line: every run of line breaks becomes one blank.
std::string OneLine(const std::string& text);
