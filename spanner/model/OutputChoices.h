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
    // Every disk also holds recovery data, `recoveryPercent` of its image (off unless asked).
    bool addRecovery = false;
    int recoveryPercent = 10;
};

// The share of a disk's image its recovery data may take, in percent.
inline constexpr int kRecoveryPercentLeast = 1;
inline constexpr int kRecoveryPercentMost = 50;
// Why `percent` cannot be the recovery share, or empty when it can.
std::string RecoveryPercentRefusal(long long percent);
// The share recovery data takes of each disk, or 0 when none is added: a burning project
// holds none.
inline int RecoveryShare(const OutputChoices& choices)
{
    return choices.addRecovery && !choices.useIrp ? choices.recoveryPercent : 0;
}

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
