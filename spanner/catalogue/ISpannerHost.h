#pragma once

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
    virtual void Beep(int frequencyHz, int durationMs) = 0;
    // The text of the Disk Size field, read afresh on every call.
    virtual std::string GetDiskSizeText() = 0;
    // The keyboard modifiers at this moment.
    virtual ModifierKeys GetModifierKeys() = 0;

    // The window's lists. Hosts without lists keep the defaults.
    virtual void SourceListAppend(const std::string& /*line*/) {}
    virtual void SourceListDelete(size_t /*index*/) {}
    virtual void SetFileList(std::vector<std::string> /*lines*/) {}
    virtual void FileListDelete(size_t /*index*/) {}
    virtual void SetTotalText(const std::string& /*text*/) {}
    virtual void SetDiskList(std::vector<std::string> /*lines*/) {}
    virtual void SetDiskGroupCaption(const std::string& /*caption*/) {}
};
