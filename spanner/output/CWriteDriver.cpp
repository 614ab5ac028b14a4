#include "spanner/output/CWriteDriver.h"

#include "platform/common/TextFormat.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/output/DiskEntryCheck.h"
#include "spanner/output/HandToBurner.h"
#include "spanner/output/WriteIrpProject.h"
#include "spanner/output/WriteIsoImage.h"

#include <cstdio>

namespace {

constexpr const char* kIsoTitle =
    "Mavrel: Waiting for ISO file to finish burning (close app before returning to Mavrel)";
constexpr const char* kIrpTitle =
    "Mavrel: Waiting for InfraRecorder to finish burning (close before returning to Mavrel)";
constexpr const char* kInternalTitle =
    "Mavrel: Waiting for Internal Burning to finish burning (close before returning to Mavrel)";

// The note as single-byte text with CR LF line ends (a CR LF already there stays one).
std::string NoteFileText(const std::string& note)
{
    std::string text;
    text.reserve(note.size() + note.size() / 32);
    for (size_t i = 0; i < note.size(); ++i) {
        if (note[i] == '\n' && (i == 0 || note[i - 1] != '\r')) {
            text += '\r';
        }
        text += note[i];
    }
    return text;
}

} // namespace

std::string DiskName(size_t index)
{
    return StrFormat("Disk_%02zu", index);
}

CWriteDriver::CWriteDriver(ISpannerHost& spannerHost, const DiskPlan& diskPlan)
    : CWriteDriver(spannerHost, diskPlan, DefaultOutputTools())
{
}

CWriteDriver::CWriteDriver(ISpannerHost& spannerHost, const DiskPlan& diskPlan,
                           OutputTools outputTools)
    : host(spannerHost), plan(diskPlan), tools(std::move(outputTools))
{
}

void CWriteDriver::WriteSelected(std::optional<size_t> selection)
{
    if (!selection) {
        host.MessageBox("Error: no compilation selected");
        anyFailed = true;
        return;
    }
    WriteDisk(*selection);
}

void CWriteDriver::WriteAll()
{
    // The plan's size is read again before each disk: it is the disk list as it stands.
    for (size_t index = 0; index < plan.size(); ++index) {
        if (!WriteDisk(index)) {
            break;
        }
    }
}

bool CWriteDriver::WriteDisk(size_t index)
{
    if (index >= plan.size()) {
        host.MessageBox("Error: no compilation selected");
        anyFailed = true;
        return false;
    }
    const std::string outputDirectory = host.GetOutputDirectory();
    if (!IsDirectory(outputDirectory)) {
        host.MessageBox("The specified temporary directory does not exist: \n" + outputDirectory +
                        "\nPlease enter a directory, such as '/tmp/', which does exist.");
        anyFailed = true;
        return false;
    }
    const std::string normalTitle = host.GetTitle();
    const std::string diskName = DiskName(index);
    const std::string noteFile = outputDirectory + diskName + ".txt";

    if (std::string error; !WriteWholeFile(noteFile, NoteFileText(plan[index].note), error)) {
        // Without its note the disk would list a file that is not there: it is not written.
        std::remove(noteFile.c_str());
        host.MessageBox("Error creating file:\n" + noteFile + "\n" + error +
                        "\nMake sure you have permission to write to that directory!");
        anyFailed = true;
        return true;
    }
    // The back ends see the note as the disk's last file; the plan itself never changes.
    DiskLayout layout = plan[index];
    layout.entries.push_back({noteFile, diskName + ".txt"});

    const OutputChoices choices = host.GetOutputChoices();
    bool ok = false;
    std::string outputFile;
    const char* burnScript = nullptr;
    if (choices.useIso) {
        outputFile = outputDirectory + diskName + ".iso";
        burnScript = "burnISO.sh";
        ok = WriteIsoImage(host, tools, layout, outputFile);
        host.SetTitle(kIsoTitle);
    } else if (choices.useIrp) {
        outputFile = outputDirectory + diskName + ".irp";
        burnScript = "burnIRP.sh";
        bool allSourcesFound = true;
        ok = WriteIrpProject(host, tools, layout, outputFile, allSourcesFound);
        anyFailed |= !allSourcesFound;
        host.SetTitle(kIrpTitle);
    } else {
        host.SetTitle(kInternalTitle);
        bool burnerSucceeded = false;
        anyFailed |= !HandToBurner(host, tools, layout, diskName, burnerSucceeded);
        anyFailed |= !burnerSucceeded;
        host.SetStatus("Done!");
    }
    if (burnScript != nullptr && !ok) {
        anyFailed = true;
    }

    if (ok && choices.launchBurner) {
        const std::string scriptPath = tools.dataFolder + "/" + burnScript;
        if (!IsFile(scriptPath)) {
            host.MessageBox(std::string("Cannot find ") + burnScript +
                            " - did you move it?\nIf not contact support, and report the current "
                            "directory:\n" +
                            tools.dataFolder + "\n(looked for in " + DataLookedIn(tools) + ")");
            host.SetTitle(normalTitle);
            anyFailed = true;
            return false;
        }
        host.SetStatus("Quit burning app once disk is finished.");
        std::string error;
        const bool burned = RunDataScript(host, tools, burnScript, {outputFile}, error);
        if (burned) {
            host.SetStatus(" temporary file " + outputFile + " has been deleted.");
            std::remove(outputFile.c_str());
            std::remove(noteFile.c_str());
        } else {
            // The burn did not finish: the image or project is all the user has, so it stays.
            anyFailed = true;
            host.MessageBoxWithDetails(std::string(burnScript) +
                                           " did not finish the burn. The file stays for "
                                           "another try:\n" +
                                           outputFile,
                                       error);
        }
    }
    host.SetTitle(normalTitle);
    return true;
}
