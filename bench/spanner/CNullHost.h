#pragma once

#include "spanner/host/ISpannerHost.h"
#include "spanner/model/DiskSize.h"

// A host that shows nothing, so a benchmark measures only the work. It still takes every text
// the way a real host does (a copy of the last status).
class CNullHost : public ISpannerHost
{
public:
    void SetStatus(std::string_view text) override { status.assign(text); }
    void MessageBox(const std::string&) override { ++messages; }
    void Beep(int, int) override {}
    ModifierKeys GetModifierKeys() override { return {}; }
    SCommandSettings GetSettings() override
    {
        return SCommandSettings{ParseDiskSizeField(diskSize), Choices(), "/tmp/"};
    }
    virtual OutputChoices Choices() { return {}; }
    std::string GetTitle() override { return {}; }
    void SetTitle(const std::string&) override {}
    void WaitUntil(const std::function<bool()>&) override {}

    std::string diskSize = "4481";
    std::string status;
    int messages = 0;
};
