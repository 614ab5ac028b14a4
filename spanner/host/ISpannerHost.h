#pragma once

#include "spanner/host/CommandSettings.h"
#include "spanner/model/DiskOutcome.h"
#include "spanner/model/DiskPlan.h"
#include "spanner/model/SourceItem.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct ModifierKeys
{
    bool shift = false;
    bool ctrl = false;
};

// What the spanner's logic needs from whoever shows it: the window, the batch mode, or a test.
// The catalogue, packing and output code never touch a widget; they go through this.
class ISpannerHost
{
public:
    virtual ~ISpannerHost() = default;

    // The status line. Called for every file of a scan, so it must be cheap; a host may paint
    // at most once per frame as long as the last text always shows.
    virtual void SetStatus(std::string_view text) = 0;
    // Long work also reports how far it is (0..1), for hosts that draw a bar.
    virtual void SetProgress(double /*fraction*/) {}
    // A modal message box with an OK button; returns when the user has closed it.
    virtual void MessageBox(const std::string& text) = 0;
    // A message box whose details (an outside program's output, say) can be read on demand.
    virtual void MessageBoxWithDetails(const std::string& text, const std::string& details)
    {
        MessageBox(details.empty() ? text : text + "\n\n" + details);
    }
    // Before a disk is written, the names its file systems will change (`text` lists them):
    // true to write it anyway, false to leave it unwritten. A host without a window shows the
    // list and writes, as its boxes take their default answer.
    virtual bool ConfirmNameChanges(const std::string& text)
    {
        MessageBox(text);
        return true;
    }
    // A question with Yes and No (No the default); a host without a window shows it as a
    // message with the default answer, and takes it.
    virtual bool AskYesNo(const std::string& text)
    {
        MessageBox(text + " No.");
        return false;
    }
    virtual void Beep(int frequencyHz, int durationMs) = 0;
    // The keyboard modifiers at this moment.
    virtual ModifierKeys GetModifierKeys() = 0;

    // The settings as they stand now: the Disk Size, the back-end and format buttons, the
    // launch and checksum boxes, the output directory. Each command reads them once, when it
    // starts, and works with that copy.
    virtual SCommandSettings GetSettings() = 0;
    // The window title, which the writing sets while it waits for an outside program.
    virtual std::string GetTitle() = 0;
    virtual void SetTitle(const std::string& title) = 0;
    // Returns once `done` says so. The window keeps painting meanwhile but takes no input and
    // ignores a close request; a host without a window just polls.
    virtual void WaitUntil(const std::function<bool()>& done) = 0;
    // Whether the user asked long work (the checksum pass) to stop; asked between its steps.
    virtual bool IsCancelRequested() { return false; }

    // What the logic has made, reported when it changes; a host with lists draws them from
    // it (ListLines.h has the lines), hosts without lists keep the defaults.
    // The dropped sources: the source list and the Total.
    virtual void ShowSources(const std::vector<SourceItem>& /*sources*/) {}
    // The files of one source, or none: the file list.
    virtual void ShowSourceFiles(const SourceItem* /*source*/) {}
    // The plan against the Disk Size in bytes: the disk list and its caption.
    virtual void ShowPlan(const DiskPlan& /*plan*/, int64_t /*diskSize*/) {}
    // How the write of disk `index` ended: the disk list marks its line.
    virtual void ShowDiskOutcome(size_t /*index*/, const SDiskOutcome& /*outcome*/) {}
};
