/*
 * Writes the disks of a plan as commands: WriteAll and the public WriteDisk each call
 * BeginCommand, one or more private WriteDisk calls, then EndCommand. BeginCommand clears the last
 * command's names and outcomes, takes the output folder lock and asks before writing over another
 * set. Each disk then has its sources checked and its name changes confirmed. Its note, split
 * pieces, restore text and set files are added to a copy of its layout, which is handed to the
 * ISO, project or built-in burner back end, with an optional burning script. Record keeps each
 * disk's outcome and raises anyFailed; wholeHashes and identity stay in place across commands.
 */
#include "spanner/output/CWriteDriver.h"

#include "platform/common/TextFormat.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/mastering/BackEnds.h"
#include "spanner/mastering/NameChanges.h"
#include "spanner/mastering/SourceCheck.h"
#include "spanner/output/DiskChecksums.h"
#include "spanner/output/DiskEntryCheck.h"
#include "spanner/output/HandToBurner.h"
#include "spanner/output/PieceFiles.h"
#include "spanner/output/WriteIrpProject.h"
#include "spanner/output/WriteIsoImage.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unistd.h>

namespace {

// The note as single-byte text with CR LF line ends (a CR LF already there stays one).
std::string NoteFileText(const std::string& note)
{
    std::string text;
    text.reserve(note.size() + note.size() / 32);
    for (size_t i = 0; i < note.size(); ++i) {
        // A line feed at the very start, or after anything but a CR, gets a CR before it: "a\nb"
        // becomes "a\r\nb", while "a\r\nb" is left as it is. Testing i == 0 first keeps note[i -
        // 1] from reading before the string.
        if (note[i] == '\n' && (i == 0 || note[i - 1] != '\r')) {
            text += '\r';
        }
        text += note[i];
    }
    return text;
}

// The files the write makes carry the plan's time, so a disk made again from the plan is the
// same disk, times included.
void SetFileTime(const std::string& path, int64_t secondsSince1970)
{
    // Access and modification time both get the given second with zero nanoseconds. The call's
    // result is not looked at, so a file whose time cannot be set keeps the time its write gave
    // it.
    const timespec times[2] = {{static_cast<time_t>(secondsSince1970), 0},
                               {static_cast<time_t>(secondsSince1970), 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The Set-Id in the first lines of a set index, empty when there is none.
std::string SetIdOfIndex(const std::string& path)
{
    std::string head;
    // The header is a few short lines; a large index is not read whole for it.
    constexpr uint64_t kHeaderBytes = 4096;
    // With O_NOFOLLOW a symbolic link at the index path fails to open and counts as no index.
    // O_NONBLOCK keeps a FIFO from holding up the open, and the S_ISREG test below reads only a
    // regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return std::string();
    }
    struct stat info
    {
    };
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        head.resize(kHeaderBytes);
        // A single read of at most 4096 bytes; a failed read (-1) leaves the head empty, so no
        // Set-Id is found.
        const ssize_t got = read(fd, head.data(), head.size());
        head.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    close(fd);
    // The key starts with a line feed, so it matches only at the start of a line that has at least
    // one line before it.
    constexpr std::string_view kKey = "\nSet-Id: ";
    const size_t at = head.find(kKey);
    if (at == std::string::npos) {
        return std::string();
    }
    const size_t start = at + kKey.size();
    // With head "X\nSet-Id: abc\n", at is 1 and start is 10, and the line feed at 13 gives "abc".
    // With no line feed after the key, npos - start makes substr take the rest of the head.
    return head.substr(start, head.find('\n', start) - start);
}

} // namespace

const char* const kNoRecoveryInProjectText =
    "Note: a burning project holds no recovery data; its disks are written without it. The "
    "built-in burner and the ISO image add it.";

CWriteDriver::CWriteDriver(ISpannerHost& spannerHost, const DiskPlan& diskPlan)
    : CWriteDriver(spannerHost, diskPlan, DefaultOutputTools())
{
}

// identity starts as a newly made set, which SetIdentity can replace before any write.
CWriteDriver::CWriteDriver(ISpannerHost& spannerHost, const DiskPlan& diskPlan,
                           OutputTools outputTools)
    : host(spannerHost), plan(diskPlan), tools(std::move(outputTools)), identity(NewSetIdentity())
{
}

bool CWriteDriver::AddSetFiles(const SCommandSettings& settings, const std::string& diskName,
                               bool toBurner, DiskLayout& layout,
                               std::vector<std::string>& addedFiles)
{
    const std::string& outputDirectory = settings.outputDirectory;
    const std::string indexFile = outputDirectory + kSetIndexName;
    const int64_t diskSize = settings.DiskSizeBytes();
    std::vector<CDiscNames> held;
    // Each disk of the whole plan gets its own CDiscNames for the same disk format, so heldAs can
    // give, for disk d, what held[d].ReadBackPath returns for a path; FormatSetIndex uses it for
    // every disk.
    for (const DiskLayout& disk : plan) {
        held.emplace_back(disk.entries, DiskFormatFor(settings.choices));
    }
    const HeldPath heldAs = [&held](size_t d, const std::string& path) {
        return held[d].ReadBackPath(path);
    };
    if (std::string error; !WriteWholeFile(
            indexFile, FormatSetIndex(identity, diskSize, plan, heldAs, &wholeHashes), error)) {
        host.MessageBox("Error creating file:\n" + indexFile + "\n" + error +
                        "\nMake sure you have permission to write to that directory!");
        return false;
    }
    addedFiles.push_back(indexFile);
    SetFileTime(indexFile, identity.plannedAt);
    // The index goes into the layout before the checksum list is made, so the list below covers
    // the note, the restore text and the index along with the disk's files.
    layout.entries.push_back({indexFile, kSetIndexName});
    if (toBurner) {
        // The burner makes the list itself while it writes: each file is read once.
        layout.entries.push_back({std::string(), ManifestName(diskName)});
        return true;
    }
    // Hashes every entry of the layout so far. Nothing comes back after a message or a cancel, and
    // the caller then records the disk as not written.
    const std::optional<std::string> manifest = HashDiskFiles(host, layout.entries, diskName);
    if (!manifest) {
        return false;
    }
    const std::string manifestFile = outputDirectory + ManifestName(diskName);
    if (std::string error; !WriteWholeFile(manifestFile, *manifest, error)) {
        host.MessageBox("Error creating file:\n" + manifestFile + "\n" + error +
                        "\nMake sure you have permission to write to that directory!");
        return false;
    }
    addedFiles.push_back(manifestFile);
    SetFileTime(manifestFile, identity.plannedAt);
    layout.entries.push_back({manifestFile, ManifestName(diskName)});
    return true;
}

bool CWriteDriver::BeginCommand(const SCommandSettings& settings)
{
    names.clear();
    outcomes.clear();
    // A missing folder takes no lock and gives true, so the per-disk write reports it for the
    // first disk, records it and returns false.
    if (!IsDirectory(settings.outputDirectory)) {
        return true; // the disk says so by its name
    }
    // No disk is tried and no outcome is recorded, so the caller returns without EndCommand and no
    // status is shown.
    if (std::string message; !folderLock.Take(settings.outputDirectory, message)) {
        host.MessageBox(message);
        anyFailed = true;
        return false;
    }
    if (!MayWriteOverOtherSet(settings)) {
        // The lock taken just above is given back, so a refused command leaves the folder free.
        folderLock.Release();
        anyFailed = true;
        return false;
    }
    if (settings.choices.addRecovery && settings.choices.useIrp) {
        // Only a message: the write goes on with recovery still chosen.
        host.MessageBox(kNoRecoveryInProjectText);
    }
    return true;
}

bool CWriteDriver::MayWriteOverOtherSet(const SCommandSettings& settings)
{
    const std::string& folder = settings.outputDirectory;
    const std::string otherSet = SetIdOfIndex(folder + kSetIndexName);
    // An absent or unreadable index, or one with no Set-Id, gives an empty id and no question; the
    // same id means this set is being written again.
    if (otherSet.empty() || otherSet == identity.setId) {
        return true;
    }
    // The files of the other set that this write would replace.
    std::string named = kSetIndexName;
    // For every disk number of this plan, the note, the checksum list and the output file (the
    // back end's extension, or ".iso" when it has none) that exist in the folder are named in the
    // question.
    const char* extension = BackEndSpec(BackEndOf(settings.choices)).extension;
    for (size_t index = 0; index < plan.size(); ++index) {
        const std::string diskName = DiskName(index);
        for (const std::string& name : {NoteName(diskName), ManifestName(diskName),
                                        diskName + (extension != nullptr ? extension : ".iso")}) {
            if (IsFile(folder + name)) {
                named += ", " + name;
            }
        }
    }
    return host.AskYesNo("The output folder " + folder + " holds disks of another set (" +
                         otherSet + "): " + named +
                         ". Writing this set there replaces them. Write anyway?");
}

void CWriteDriver::EndCommand(size_t total)
{
    // A status only when at least one disk was recorded; a cancelled name change records none.
    if (!outcomes.empty()) {
        host.SetStatus(WriteEndText(names, outcomes, total));
    }
    folderLock.Release();
}

void CWriteDriver::Record(size_t index, SDiskOutcome outcome)
{
    // Every end other than kWritten, kWrittenLeftOut included, counts as a failure.
    anyFailed |= outcome.end != DiskEnd::kWritten;
    host.ShowDiskOutcome(index, outcome);
    names.push_back(DiskName(index));
    outcomes.push_back(std::move(outcome));
}

void CWriteDriver::WriteSelected(std::optional<size_t> selection)
{
    if (!selection) {
        host.MessageBox("Error: no compilation selected");
        anyFailed = true;
        return;
    }
    // Goes through the public WriteDisk, so the selection is range-checked and written as a
    // command of its own.
    WriteDisk(*selection);
}

void CWriteDriver::WriteAll()
{
    const SCommandSettings settings = host.GetSettings();
    if (!BeginCommand(settings)) {
        return;
    }
    // The plan's size is read again before each disk: it is the disk list as it stands.
    for (size_t index = 0; index < plan.size(); ++index) {
        // Only a false return stops the loop; a disk recorded as not written still gives true, and
        // the next disk is tried.
        if (!WriteDisk(index, settings)) {
            break;
        }
    }
    EndCommand(plan.size());
}

bool CWriteDriver::WriteDisk(size_t index)
{
    // Checked before the settings are read or the folder is taken, so an index out of range takes
    // no lock.
    if (index >= plan.size()) {
        host.MessageBox("Error: no compilation selected");
        anyFailed = true;
        return false;
    }
    const SCommandSettings settings = host.GetSettings();
    if (!BeginCommand(settings)) {
        return false;
    }
    const bool goOn = WriteDisk(index, settings);
    EndCommand(1);
    return goOn;
}

bool CWriteDriver::WriteDisk(size_t index, const SCommandSettings& settings)
{
    // Checked again here because WriteAll reaches this method directly.
    if (index >= plan.size()) {
        host.MessageBox("Error: no compilation selected");
        anyFailed = true;
        return false;
    }
    // Records kNotWritten with its reason and no output file. Callers then return true, so Write
    // All moves on to the next disk.
    const auto notWritten = [&](const std::string& why) {
        Record(index, SDiskOutcome{DiskEnd::kNotWritten, why, {}});
    };
    const std::string& outputDirectory = settings.outputDirectory;
    if (!IsDirectory(outputDirectory)) {
        host.MessageBox("The specified temporary directory does not exist: \n" + outputDirectory +
                        "\nPlease enter a directory, such as '/tmp/', which does exist.");
        notWritten("no output folder");
        // False here stops Write All, since every later disk would meet the same missing folder.
        return false;
    }
    const std::string normalTitle = host.GetTitle();
    const std::string diskName = DiskName(index);
    // Every back end would otherwise write something else than the plan (and its set index)
    // says: a plan saved long ago meets files that changed or went since.
    const std::vector<DiskEntry> scanned = ScannedEntries(plan[index].entries);
    if (const std::string refusal = ChangedSourceRefusal(diskName, scanned); !refusal.empty()) {
        host.MessageBox(refusal);
        notWritten("files changed since the scan");
        // Refused for changed sources: only this disk is skipped.
        return true;
    }
    // Every name the disc's file systems will change is shown before anything is made.
    if (const std::vector<SNameChange> changes =
            CDiscNames(plan[index].entries, DiskFormatFor(settings.choices)).Changes();
        !changes.empty() && !host.ConfirmNameChanges(NameChangesText(diskName, changes))) {
        host.SetStatus(diskName + " was not written: cancelled.");
        anyFailed = true;
        return false;
    }
    const std::string noteFile = outputDirectory + NoteName(diskName);

    if (std::string error; !WriteWholeFile(noteFile, NoteFileText(plan[index].note), error)) {
        // Without its note the disk would list a file that is not there: it is not written.
        host.MessageBox("Error creating file:\n" + noteFile + "\n" + error +
                        "\nMake sure you have permission to write to that directory!");
        notWritten("its note could not be written");
        return true;
    }
    SetFileTime(noteFile, identity.plannedAt);
    // The back ends see the note (and the set's files) as the disk's last files; the plan
    // itself never changes.
    DiskLayout layout = plan[index];
    layout.entries.push_back({noteFile, NoteName(diskName)});
    std::vector<std::string> addedFiles{noteFile};
    // The pieces of files larger than a disk are made as files for this disk only; every
    // disk's index carries each split file's hash.
    CPieceFiles pieceFiles;
    // HashSplitFiles runs with the whole plan before the pieces are made, on every disk's write.
    // Either failure leaves its text in error for one message.
    if (std::string error; !HashSplitFiles(host, plan, wholeHashes, error) ||
                           !pieceFiles.Make(outputDirectory, layout, error)) {
        host.MessageBox(diskName + " was not written: " + error);
        notWritten("its pieces could not be made");
        return true;
    }
    // Only a disk that holds pieces gets a restore text. Its file is "<disk>_" plus
    // kHowToRestoreName in the folder, and it sits on the disc as kHowToRestoreName.
    if (const DiskLayout& planned = plan[index]; !planned.pieces.empty()) {
        const std::string howTo = outputDirectory + diskName + "_" + kHowToRestoreName;
        if (std::string error;
            !WriteWholeFile(howTo, FormatHowToRestore(planned, wholeHashes), error)) {
            host.MessageBox("Error creating file:\n" + howTo + "\n" + error);
            notWritten("its How_to_restore.txt could not be written");
            return true;
        }
        SetFileTime(howTo, identity.plannedAt);
        layout.entries.push_back({howTo, kHowToRestoreName});
        addedFiles.push_back(howTo);
    }

    const OutputChoices& choices = settings.choices;
    // For the built-in burner the set files add only the index and an entry for the checksum list
    // the burner makes; no list file is written here.
    const bool toBurner = BackEndOf(choices) == BackEnd::kInternal;
    if (choices.addChecksums && !AddSetFiles(settings, diskName, toBurner, layout, addedFiles)) {
        notWritten("its set files could not be written");
        return true;
    }
    const SBackEnd& backEnd = BackEndSpec(BackEndOf(choices));
    const char* burnScript = backEnd.burnScript;
    // An empty name when the back end has no extension.
    const std::string outputFile =
        backEnd.extension != nullptr ? outputDirectory + diskName + backEnd.extension : "";
    // ok is set only by the ISO and project cases. After the built-in burner it stays false, so
    // the burning script below never runs for it.
    bool ok = false;
    SDiskOutcome outcome{DiskEnd::kWritten, {}, outputFile};
    switch (backEnd.kind) {
    case BackEnd::kIso:
        ok = WriteIsoImage(host, settings, tools, layout, outputFile);
        // On failure the outcome becomes not written with no output file; the waiting title is set
        // either way.
        outcome = ok ? outcome : SDiskOutcome{DiskEnd::kNotWritten, "no image was made", {}};
        host.SetTitle(backEnd.waitingTitle);
        break;
    case BackEnd::kIrp: {
        // The project is burned later, from these files.
        pieceFiles.Keep();
        bool allSourcesFound = true;
        ok = WriteIrpProject(host, settings, tools, layout, outputFile, allSourcesFound);
        if (!ok) {
            outcome = SDiskOutcome{DiskEnd::kNotWritten, "no project was made", {}};
        } else if (!allSourcesFound) {
            // A project with some sources not found still counts as made, but its kWrittenLeftOut
            // end makes Record count a failure.
            outcome = SDiskOutcome{DiskEnd::kWrittenLeftOut, "files were not found", outputFile};
        }
        host.SetTitle(backEnd.waitingTitle);
        break;
    }
    case BackEnd::kInternal:
        host.SetTitle(backEnd.waitingTitle);
        // HandToBurner fills in the outcome itself.
        HandToBurner(host, settings, tools, layout, diskName, outcome);
        break;
    }

    if (ok && choices.launchBurner) {
        // The script is looked for as the data folder, a '/', then the back end's script name.
        const std::string scriptPath = tools.dataFolder + "/" + burnScript;
        if (!IsFile(scriptPath)) {
            host.MessageBox(std::string("Cannot find ") + burnScript +
                            " - did you move it?\nIf not contact support, and report the current "
                            "directory:\n" +
                            tools.dataFolder + "\n(looked for in " + DataLookedIn(tools) + ")");
            host.SetTitle(normalTitle);
            // A missing script is recorded as not written, and false stops Write All, since later
            // disks would need the same script.
            outcome.end = DiskEnd::kNotWritten;
            outcome.why = std::string(burnScript) + " was not found";
            Record(index, outcome);
            return false;
        }
        host.SetStatus("Quit burning app once disk is finished.");
        std::string error;
        // The output file is the script's only argument; error is shown as details if the burn
        // does not finish.
        const bool burned = RunDataScript(host, tools, burnScript, {outputFile}, error);
        if (burned) {
            host.SetStatus(" temporary file " + outputFile + " has been deleted.");
            // After a finished burn the image or project and every file this write added (note,
            // restore text, index, checksum list) are removed.
            std::remove(outputFile.c_str());
            for (const std::string& added : addedFiles) {
                std::remove(added.c_str());
            }
        } else {
            // The burn did not finish: the image or project is all the user has, so it stays.
            outcome.end = DiskEnd::kNotWritten;
            outcome.why = std::string(burnScript) + " did not finish the burn";
            host.MessageBoxWithDetails(std::string(burnScript) +
                                           " did not finish the burn. The file stays for "
                                           "another try:\n" +
                                           outputFile,
                                       error);
        }
    }
    // Reached after any back end result, failed ones included, so Write All goes on.
    Record(index, outcome);
    host.SetTitle(normalTitle);
    return true;
}
