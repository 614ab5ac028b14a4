#pragma once

#include <string>

// The back-end and disc-format radio buttons and the launch check box. Each group keeps one
// button set by itself; the cross rules between the groups live in ClickChoice, so the window
// and the batch mode follow the same rules.
struct OutputChoices
{
    bool useInternal = true; // built-in burner
    bool useIrp = false;     // burning project
    bool useIso = false;     // ISO image
    bool useUdf = true;
    bool useJoliet = false;
    bool useIso1999 = false;
    bool launchBurner = true;
    // Every disk also holds its checksum list and the set index (on unless the profile says
    // otherwise; off for choices made up without one).
    bool addChecksums = false;
};

enum class ChoiceButton
{
    kInternal,
    kIrp,
    kIso,
    kUdf,
    kJoliet,
    kIso1999,
    kLaunch,
    kChecksums,
};

// Applies one click with its group's and the cross rules; returns the status text it shows.
std::string ClickChoice(OutputChoices& choices, ChoiceButton button);
