#pragma once

#include "spanner/archive/SetFiles.h"
#include "spanner/host/CommandSettings.h"
#include "spanner/model/DiskOutcome.h"
#include "spanner/model/DiskPlan.h"
#include "spanner/output/OutputFolderLock.h"
#include "spanner/output/OutputTools.h"

#include <cstddef>
#include <optional>
#include <string>

class ISpannerHost;

// Turns the disks of a plan into output through the chosen back end: note file, hand-off,
// optional burning script, clean-up. Runs on the window's thread; outside programs are
// waited for through the host, which keeps the window painting.
// Said when a burning project is written with recovery data chosen.
extern const char* const kNoRecoveryInProjectText;

class CWriteDriver
{
public:
    CWriteDriver(ISpannerHost& spannerHost, const DiskPlan& diskPlan);
    CWriteDriver(ISpannerHost& spannerHost, const DiskPlan& diskPlan, OutputTools outputTools);

    // The Write Selected button: `selection` is the disk list's selected line, if any.
    void WriteSelected(std::optional<size_t> selection);
    // The Write All button: every disk in order until one reports a stop.
    void WriteAll();
    // Writes one disk, a command of its own. False only when the output directory is missing or
    // the burning script cannot be found (Write All stops); a failing back end still gives true.
    // Each command holds the output folder while it writes and ends with a status that names
    // every disk not (fully) written.
    bool WriteDisk(size_t index);

    // The set the plan belongs to, written into every disk's set index; without it, the
    // driver makes up a set of its own for the disks it writes.
    void SetIdentity(const SSetIdentity& setIdentity) { identity = setIdentity; }

    // Whether anything of the writes since construction failed or was refused (batch mode's
    // exit status): a back end, a burning script, korvex's exit status, a stop.
    bool AnyFailed() const { return anyFailed; }
    // How each disk tried by the last command ended, in the order tried.
    const std::vector<SDiskOutcome>& Outcomes() const { return outcomes; }

private:
    ISpannerHost& host;
    const DiskPlan& plan;
    // Writes the set index (and, for the mastering tools, the checksum list) beside the note
    // and adds them to `layout`; false after a message.
    bool AddSetFiles(const SCommandSettings& settings, const std::string& diskName, bool toBurner,
                     DiskLayout& layout, std::vector<std::string>& addedFiles);
    // One disk with the settings of the command that writes it.
    bool WriteDisk(size_t index, const SCommandSettings& settings);
    // Starts a command: takes the output folder; false after a message when it cannot.
    bool BeginCommand(const SCommandSettings& settings);
    // A folder holding the index of another set is written into only when the user says so
    // (batch mode: never).
    bool MayWriteOverOtherSet(const SCommandSettings& settings);
    // Ends a command: the status names what was written and what was not.
    void EndCommand(size_t total);
    // Keeps how disk `index` ended and shows it in the disk list.
    void Record(size_t index, SDiskOutcome outcome);

    OutputTools tools;
    SSetIdentity identity;
    bool anyFailed = false;
    // The SHA-256 of each split file, read once for the whole write.
    WholeHashes wholeHashes;
    COutputFolderLock folderLock;
    std::vector<std::string> names;
    std::vector<SDiskOutcome> outcomes;
};
