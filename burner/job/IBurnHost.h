#pragma once

#include "burner/device/BurnProgress.h"
#include "burner/device/FormatImapiError.h"
#include "burner/job/BurnItems.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The option fields of the burner session that the command line sets and a burn reads.
struct SBurnerFields
{
    std::string volumeLabel; // today's date until something sets it
    bool useIso = false;
    bool useJoliet = false;
    bool useUdf = true;
    bool useRockRidge = true; // in the ISO 9660 tree, when there is one
    // Recovery data of this share of the image (percent), as <label>.recovery; 0 = none.
    int recoveryPercent = 0;
    bool finalizeDisc = true;
    bool verifyData = true;
    bool ejectWhenDone = false;
    bool askForAnotherCopy = false; // read by the window at the burn's end, not by the burn
};

// What a burn works on, taken from the window when Burn is pressed: later edits in the window
// do not reach a running burn.
struct SBurnSnapshot : SBurnerFields
{
    // The device list: no line selected, a line without a recorder, or the recorder's id.
    bool deviceSelected = false;
    bool deviceHasData = false;
    std::string deviceUniqueId;
    // The selected speed line's data in sectors per second; 0 when none is selected.
    int32_t writeSpeed = 0;

    uint64_t mediaFreeBytes = 0;
    // The image's times (seconds since 1970); 0 = the time of the burn.
    int64_t volumeTime = 0;

    // The file list's items in the list's order; shared, so removing a line cannot free an
    // item the burn still reads.
    std::vector<std::shared_ptr<CBaseObject>> items;
};

// The burn job's host: the window, or the headless mode. The burn thread and the writer's
// event thread call the On.../Send... operations and wait until the host has handled them (the
// window hands each to its own thread with a blocking queued call); texts are valid only during
// the call. TakeBurnSnapshot, GetMediaFreeBytes and ShowMessage are called on the thread that
// calls BurnOrCancel.
class IBurnHost : public IBurnProgressWindow, public IUnknownErrorCodeBox
{
public:
    // A status text for the status line.
    virtual void OnBurnStatus(const std::string& text) = 0;
    // A burn, or a step of it, has ended; a negative code is a failure, any text is shown.
    virtual void OnBurnDone(int32_t code, const std::string& text) = 0;

    // The free bytes of the disc last read; 0 when none has been read.
    virtual uint64_t GetMediaFreeBytes() = 0;
    // Reads the window's controls into its fields, disables the editing controls, shows
    // "Cancel" on the Burn button, and hands out what the burn is to use.
    virtual SBurnSnapshot TakeBurnSnapshot() = 0;
    // A message box with an OK button.
    virtual void ShowMessage(const std::string& text) = 0;
};
