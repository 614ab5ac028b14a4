/*
 * Implements the ISpannerHost callbacks for tests by recording every call into public fields and
 * answering every request from other public fields. A test sets the fields under "What the host is
 * asked for", runs a command, then reads the fields under "What it was told". The list callbacks
 * format their lines with the same helpers the window draws with, such as FormatTotalLine,
 * DiskListLines and DiskEndMark, so their fields can be compared with the window's text.
 */
#pragma once

#include "spanner/catalogue/ScanPath.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/model/DiskSize.h"
#include "spanner/model/ListLines.h"
#include "tests/support/CTempFolder.h"

#include <algorithm>
#include <string>
#include <vector>

// Stands in for the window: keeps every text it is given, so tests can read what a user saw.
class CRecordingHost : public ISpannerHost
{
public:
    void SetStatus(std::string_view text) override
    {
        // Only the latest text is kept, while statusCount counts every call, so a test can tell
        // that a burst of updates happened and still read the text that ended it.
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
    bool AskYesNo(const std::string& text) override
    {
        questions.push_back(text);
        // Every question gets the same reply, so a test that needs Yes sets answer before running
        // the command.
        return answer;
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
        // The disk size is held as field text and parsed only here, so a test can give empty or
        // odd text and the command sees what ParseDiskSizeField makes of it.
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
        // Spins on the predicate without running any event loop, so a predicate that only turns
        // true through queued events never returns and hangs the test.
        while (!done()) {
        }
    }

    // The lists as the window draws them from what it is shown.
    void ShowSources(const std::vector<SourceItem>& sources) override
    {
        sourceList.clear();
        for (const SourceItem& item : sources) {
            sourceList.push_back(item.path);
        }
        total = FormatTotalLine(sources);
    }
    void ShowSourceFiles(const SourceItem* source) override
    {
        fileList.clear();
        if (source != nullptr) {
            for (const FileRecord& record : source->files) {
                // Each record's size includes kFileAllowanceBytes, so subtracting it shows the
                // file's own byte count on its line.
                fileList.push_back(FormatFileLine(record.path, record.size - kFileAllowanceBytes));
            }
        }
    }
    void ShowPlan(const DiskPlan& plan, int64_t diskBytes) override
    {
        diskList = DiskListLines(plan, diskBytes);
        diskCaption = FormatDiskGroupCaption(plan);
    }

    void ShowDiskOutcome(size_t index, const SDiskOutcome& outcome) override
    {
        // The vector grows to index + 1 and never shrinks; a disk with no outcome reported yet
        // keeps an empty string.
        diskMarks.resize(std::max(diskMarks.size(), index + 1));
        diskMarks[index] = DiskEndMark(outcome);
    }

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
    // The default false makes every question answered No unless a test changes it.
    bool answer = false; // to every question

    // What it was told.
    std::string status = "Status";
    size_t statusCount = 0;
    std::vector<double> progress;
    std::vector<std::string> messages;
    std::vector<std::string> messageDetails;
    std::vector<std::string> questions;
    std::vector<BeepCall> beeps;
    std::vector<std::string> titles;
    int modifierReads = 0;
    std::vector<std::string> sourceList;
    std::vector<std::string> fileList;
    std::string total = "0 GB";
    std::vector<std::string> diskList;
    std::string diskCaption = "Disks (to be burned)";
    std::vector<std::string> diskMarks; // by disk, after a write
};
