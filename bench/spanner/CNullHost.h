#pragma once

#include "spanner/host/ISpannerHost.h"

// A host that shows nothing, so a benchmark measures only the work. It still takes every text
// the way a real host does (a copy of the last status).
class CNullHost : public ISpannerHost
{
public:
    void SetStatus(std::string_view text) override { status.assign(text); }
    void MessageBox(const std::string&) override { ++messages; }
    void Beep(int, int) override {}
    std::string GetDiskSizeText() override { return diskSize; }
    ModifierKeys GetModifierKeys() override { return {}; }
    OutputChoices GetOutputChoices() override { return {}; }
    std::string GetOutputDirectory() override { return "/tmp/"; }
    std::string GetTitle() override { return {}; }
    void SetTitle(const std::string&) override {}
    void WaitUntil(const std::function<bool()>&) override {}

    std::string diskSize = "4481";
    std::string status;
    int messages = 0;
};
