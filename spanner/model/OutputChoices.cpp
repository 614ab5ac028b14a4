/*
 * Applies a click on one output option to the shared choices and returns that option's status
 * text; also checks a recovery percent against its bounds. A back-end button or a format button
 * sets its own flag and clears the other two in its group. Some buttons also reach into the other
 * group: the built-in and project back ends clear ISO1999, the ISO back end clears UDF, and
 * ISO1999 also picks the ISO back end.
 */
#include "spanner/model/OutputChoices.h"

std::string ClickChoice(OutputChoices& choices, ChoiceButton button)
{
    const auto setBackend = [&](bool internal, bool irp, bool iso) {
        choices.useInternal = internal;
        choices.useIrp = irp;
        choices.useIso = iso;
    };
    const auto setFormat = [&](bool udf, bool joliet, bool iso1999) {
        choices.useUdf = udf;
        choices.useJoliet = joliet;
        choices.useIso1999 = iso1999;
    };
    switch (button) {
    case ChoiceButton::kInternal:
        setBackend(true, false, false);
        // Clears ISO1999 without setting another format, so if ISO1999 was the format chosen, no
        // format flag stays set.
        choices.useIso1999 = false;
        return "Use built-in software to burn disk. Uses minimal temporary disk space, and is the "
               "recommended choice.";
    case ChoiceButton::kIrp:
        setBackend(false, true, false);
        choices.useIso1999 = false;
        return "Output .IRP project which will be burned with InfraRecorder. Uses minimal "
               "temporary disk space; does not support ISO1999.";
    case ChoiceButton::kIso:
        setBackend(false, false, true);
        // In the same way, no format flag stays set if UDF was the one chosen.
        choices.useUdf = false;
        return "Output .ISO disk image; burn it with your regular DVD software. Uses *much* more "
               "temporary disk space than any other option.";
    case ChoiceButton::kUdf:
        setFormat(true, false, false);
        return "Best choice: Allows 255-character long file names & works with all OSes. Not "
               "supported for ISO file output.";
    case ChoiceButton::kJoliet:
        setFormat(false, true, false);
        return "Allows 103-character long file names and 128 character paths. Compatible with all "
               "OSes.";
    case ChoiceButton::kIso1999:
        setFormat(false, false, true);
        // The back end is set after the format, so picking ISO1999 always ends with the ISO back
        // end.
        setBackend(false, false, true);
        return "Allows 207-character long file names. Compatible with newer OSes only (anything "
               "after Win9x). Best choice for .ISO output.";
    case ChoiceButton::kLaunch:
        // Each of the two check boxes only flips its own flag and touches no other choice.
        choices.launchBurner = !choices.launchBurner;
        return "Uncheck this only if you want to save your disk layouts for burning at a later "
               "date (for advanced users only!)";
    case ChoiceButton::kChecksums:
        choices.addChecksums = !choices.addChecksums;
        return "Puts Disk_NN.sha256 and Set_Index.txt on every disk: 'sha256sum -c' checks a "
               "disk years later, and any one disk tells where every file of the set is.";
    }
    // Reached only for a value outside the enum: the choices stay as they were and the status is
    // empty.
    return {};
}

std::string RecoveryPercentRefusal(long long percent)
{
    // The bounds are inclusive, so 1 and 50 pass, while 0 gives "...from 1 to 50, not 0".
    if (percent >= kRecoveryPercentLeast && percent <= kRecoveryPercentMost) {
        return {};
    }
    return "the recovery share must be a whole percent from " +
           std::to_string(kRecoveryPercentLeast) + " to " + std::to_string(kRecoveryPercentMost) +
           ", not " + std::to_string(percent);
}
