#pragma once

#include "spanner/host/ISpannerHost.h"
#include "spanner/model/DiskSize.h"
#include "tests/support/CTempFolder.h"

#include <string>
#include <vector>

// Stands in for the window: keeps every text it is given, so tests can read what a user saw.
class CRecordingHost : public ISpannerHost
{
public:
    void SetStatus(std::string_view text) override
    {
        status.assign(text);
        ++statusCount;
    }
    void SetProgress(double fraction) override { progress.push_back(fraction); }
    void MessageBox(const std::string& text) override { messages.push_back(text); }
    void MessageBoxWithDetails(const std::string& text, const std::string& details) override
    {
        messages.push_back(text);
        messageDetails.push_back(details);
    }
    void Beep(int frequencyHz, int durationMs) override
    {
        beeps.push_back({frequencyHz, durationMs});
    }
    ModifierKeys GetModifierKeys() override
    {
        ++modifierReads;
        return keys;
    }
    // The fields as a window would hold them, read as the window reads them.
    SCommandSettings GetSettings() override
    {
        return SCommandSettings{ParseDiskSizeField(diskSize), choices, outputDirectory};
    }
    std::string GetTitle() override { return title; }
    void SetTitle(const std::string& text) override
    {
        title = text;
        titles.push_back(text);
    }
    void WaitUntil(const std::function<bool()>& done) override
    {
        while (!done()) {
        }
    }

    void SourceListAppend(const std::string& line) override { sourceList.push_back(line); }
    void SourceListDelete(size_t index) override
    {
        sourceList.erase(sourceList.begin() + static_cast<std::ptrdiff_t>(index));
    }
    void SetFileList(std::vector<std::string> lines) override { fileList = std::move(lines); }
    void FileListDelete(size_t index) override
    {
        fileList.erase(fileList.begin() + static_cast<std::ptrdiff_t>(index));
    }
    void SetTotalText(const std::string& text) override { total = text; }
    void SetDiskList(std::vector<std::string> lines) override { diskList = std::move(lines); }
    void SetDiskGroupCaption(const std::string& caption) override { diskCaption = caption; }

    struct BeepCall
    {
        int frequencyHz;
        int durationMs;
    };

    // What the host is asked for.
    std::string diskSize = "4481";
    ModifierKeys keys;
    OutputChoices choices;
    std::string outputDirectory = "/tmp/";
    std::string title = "Mavrel";

    // What it was told.
    std::string status = "Status";
    size_t statusCount = 0;
    std::vector<double> progress;
    std::vector<std::string> messages;
    std::vector<std::string> messageDetails;
    std::vector<BeepCall> beeps;
    std::vector<std::string> titles;
    int modifierReads = 0;
    std::vector<std::string> sourceList;
    std::vector<std::string> fileList;
    std::string total = "0 GB";
    std::vector<std::string> diskList;
    std::string diskCaption = "Disks (to be burned)";
};
