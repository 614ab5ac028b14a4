#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

// The headless mode's status output on standard error, safe from any thread. On a terminal
// one self-overwriting line, painted at most once per frame (the last text always shows);
// otherwise only the last text of each step is printed, a step being a run of texts with the
// same key.
class CStatusLine
{
public:
    CStatusLine(std::FILE* stream, bool terminal) : out(stream), isTerminal(terminal) {}

    // `fraction` 0 to 1 draws a bar on a terminal; below 0 none.
    void Set(const std::string& key, const std::string& text, double fraction = -1);
    // A line of its own ("korvex: TEXT"); a multi-line text keeps its lines.
    void Message(const std::string& text);
    // Prints what is still pending and ends the line.
    void Finish();

private:
    void PaintLocked();
    void EndLineLocked();

    std::mutex lock;
    std::FILE* out;
    bool isTerminal;
    std::string key;
    std::string text;
    double progress = -1;
    bool pending = false;
    bool painted = false;
    std::chrono::steady_clock::time_point lastPaint{};
};

// Control characters of a name as \xNN, so a name cannot move the cursor or end a line.
std::string EscapeControls(const std::string& text);
