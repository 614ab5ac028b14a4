#pragma once

#include <string>

inline constexpr const char* kBurnerTitle = "Korvex disc burner 1.1";

// The window's option fields that the command line and a burn read.
struct SBurnerFields
{
    std::string volumeLabel; // today's date until something sets it
    bool useIso = false;
    bool useJoliet = false;
    bool useUdf = true;
    bool finalizeDisc = true;
    bool verifyData = true;
    bool ejectWhenDone = false;
    bool askForAnotherCopy = false;
};

// Today's local date as "%Y_%m_%d", the default volume label.
std::string DateLabel();

// The fields as the window starts: the date label, UDF alone, finalize and verify on.
SBurnerFields DefaultBurnerFields();
