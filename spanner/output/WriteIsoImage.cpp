/*
 * Builds a disk's ISO image by running the format's mastering script into a hidden work folder,
 * then moving the finished image onto the requested name. WriteIsoImage checks the entries,
 * records their planned source states, and makes the work folder. It optionally sizes and places a
 * zero-filled recovery file, writes the graft list, and runs the script while passing its
 * percentage output to the host. It then checks the sources again, fills in recovery data and
 * checks the image length. CImageWorkFolder owns every temporary path for the run and deletes them
 * when it goes out of scope, so each early return leaves nothing behind.
 */
#include "spanner/output/WriteIsoImage.h"

#include "platform/common/FileWrite.h"
#include "platform/common/TempCleanup.h"
#include "platform/common/TextFormat.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/mastering/BackEnds.h"
#include "spanner/mastering/DiskMeasure.h"
#include "spanner/mastering/RecoveryRoom.h"
#include "spanner/mastering/SourceCheck.h"
#include "spanner/model/DiskName.h"
#include "spanner/output/DiskEntryCheck.h"
#include "spanner/output/HandToBurner.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Reads the number just before the last "% done" by walking back over digits and dots. For
// example, "... 45.20% done" yields "45.20", which becomes 0.452. Values above 100 are clamped to
// 1.
std::optional<double> LastPercentDone(std::string_view output)
{
    const size_t mark = output.rfind("% done");
    if (mark == std::string_view::npos) {
        return std::nullopt;
    }
    size_t start = mark;
    while (start > 0 && (std::isdigit(static_cast<unsigned char>(output[start - 1])) != 0 ||
                         output[start - 1] == '.')) {
        --start;
    }
    // "% done" with no number in front of it, or at the very start, counts as no report.
    if (start == mark) {
        return std::nullopt;
    }
    const double percent =
        std::strtod(std::string(output.substr(start, mark - start)).c_str(), nullptr);
    return std::clamp(percent / 100.0, 0.0, 1.0);
}

namespace {

// A hidden folder beside the image that the script writes into: the image under its own name
// (the script takes the volume label from it) and an empty folder to graft empty folders from.
// Everything in it goes when it ends, and on SIGINT, SIGTERM and SIGHUP.
class CImageWorkFolder
{
public:
    bool Make(const std::string& imageFile)
    {
        // With no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as
        // the name.
        const std::string name = imageFile.substr(imageFile.rfind('/') + 1);
        std::string pattern = FolderOf(imageFile) + "." + name + ".work-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            return false;
        }
        folder = pattern;
        // Each path gets its guard as soon as its name is fixed, before the file or folder exists.
        folderGuard = CTempCleanup(folder, CTempCleanup::Kind::kFolder);
        image = folder + "/" + name;
        imageGuard = CTempCleanup(image);
        empty = folder + "/empty";
        emptyGuard = CTempCleanup(empty, CTempCleanup::Kind::kFolder);
        list = folder + "/" + kGraftListName;
        listGuard = CTempCleanup(list);
        // On failure the folder already exists, and the destructor removes it.
        return mkdir(empty.c_str(), 0755) == 0;
    }

    // Files go first because rmdir only removes empty folders. An image already renamed away
    // simply fails to unlink.
    ~CImageWorkFolder()
    {
        // Empty only when mkdtemp failed, so there is nothing to remove.
        if (folder.empty()) {
            return;
        }
        unlink(image.c_str());
        unlink(list.c_str());
        if (!placeholder.empty()) {
            unlink(placeholder.c_str());
        }
        rmdir(empty.c_str());
        rmdir(folder.c_str());
    }

    std::string folder;
    std::string image;
    std::string empty;
    std::string list;        // the graft list, a name of this run's own
    std::string placeholder; // the recovery file's place, when the disk has one
    CTempCleanup placeholderGuard;

private:
    CTempCleanup folderGuard;
    CTempCleanup imageGuard;
    CTempCleanup emptyGuard;
    CTempCleanup listGuard;
};

// The recovery file's length for the disk: its other sectors as the script lays them out, the
// recovery file's record among them.
std::optional<uint64_t> RecoveryBytesFor(const std::vector<DiskEntry>& entries, DiskFormat format,
                                         const std::string& scriptFolder,
                                         const std::string& diskName, int share, std::string& error)
{
    std::vector<SDiskItem> items;
    items.reserve(entries.size() + 1);
    for (const DiskEntry& entry : entries) {
        struct stat st
        {
        };
        // Folders and sources that cannot be stat'ed are counted as 0 bytes.
        const bool known = !entry.folder && stat(entry.sourcePath.c_str(), &st) == 0;
        items.push_back(SDiskItem{entry.discPath, entry.sourcePath,
                                  known ? static_cast<uint64_t>(st.st_size) : 0, entry.folder});
    }
    const std::string name = RecoveryName(diskName);
    // The recovery file is measured with length 0, so the image size covers only its record.
    // RecoveryFileBytes then derives the length from that size and the share.
    items.push_back(SDiskItem{name, std::string_view(), 0, false});
    const std::optional<int64_t> others =
        MeasureDiskImage(format, scriptFolder, CDiskItemList(std::move(items)), diskName, error);
    if (!others) {
        return std::nullopt;
    }
    return RecoveryFileBytes(*others, share);
}

int64_t FileLength(const std::string& path)
{
    struct stat info
    {
    };
    // -1 marks a missing file; the caller treats that as the script having made no image.
    return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

} // namespace

bool WriteIsoImage(ISpannerHost& host, const SCommandSettings& settings, const OutputTools& tools,
                   const DiskLayout& layout, const std::string& imageFile)
{
    const OutputChoices& choices = settings.choices;
    if (choices.useUdf) {
        host.MessageBox("ISO output does not support UDF format (yet).");
        return false;
    }
    const std::string diskName = FileStem(imageFile);
    auto entries = CheckDiskEntries(host, layout.entries, diskName, EntryList::kGraftList);
    if (!entries) {
        return false;
    }
    // An image there already stays until its replacement is whole: it is renamed over it.
    const std::vector<SourceState> planned = PlannedStates(*entries);
    const auto refuseChanged = [&] {
        const std::string refusal = ChangedSourceRefusal(diskName, *entries, planned);
        if (!refusal.empty()) {
            host.MessageBox(refusal);
        }
        return !refusal.empty();
    };
    if (refuseChanged()) {
        return false;
    }
    // The planned folder flags replace the entries' own flags, so the graft list describes what
    // was checked.
    for (size_t i = 0; i < entries->size(); ++i) {
        (*entries)[i].folder = planned[i].folder;
    }
    CImageWorkFolder work;
    if (!work.Make(imageFile)) {
        host.MessageBox("Error creating a work folder beside\n" + imageFile +
                        "\nMake sure you have permission to write to that directory!");
        return false;
    }
    const std::string& listFile = work.list;
    // The recovery file goes last, zero-filled, and is filled once the image is made.
    const int share = RecoveryShare(choices);
    std::vector<DiskEntry> grafted = *entries;
    std::vector<std::string> scriptArgs{listFile, work.image};
    uint64_t recoveryBytes = 0;
    std::string recoveryMark;
    if (share > 0) {
        const std::string name = RecoveryName(diskName);
        std::string error;
        const std::optional<uint64_t> bytes = RecoveryBytesFor(
            *entries, DiskFormatFor(choices), tools.dataFolder, diskName, share, error);
        // The guard is set before the placeholder is made, so a partly written placeholder is
        // still removed.
        work.placeholder = work.folder + "/" + name;
        work.placeholderGuard = CTempCleanup(work.placeholder);
        if (!bytes || !MakeRecoveryPlaceholder(work.placeholder, *bytes, recoveryMark, error)) {
            host.MessageBox(diskName +
                            " was not written: its recovery file could not be made: " + error);
            return false;
        }
        recoveryBytes = *bytes;
        // The placeholder goes into the grafted list only. `*entries` keeps just the real sources,
        // which are the ones refuseChanged compares.
        grafted.push_back(DiskEntry{work.placeholder, name});
        // Prepended, so the arguments become "--last", "/name", the list file, then the image.
        scriptArgs.insert(scriptArgs.begin(), {"--last", "/" + name});
    }
    size_t longest = 0;
    // FormatGraftList also reports the longest name length through `longest`, which the Joliet
    // warning uses next.
    if (std::string error;
        !WriteWholeFile(listFile, FormatGraftList(grafted, work.empty, longest), error)) {
        host.MessageBox("Error creating list of files for MKISOFS:\n" + listFile +
                        "\nMake sure you have permission to write to that directory!");
        return false;
    }
    host.SetStatus("Writing " + imageFile + " to disk");

    const char* script = FormatSpec(DiskFormatFor(choices)).script;
    // A warning only; the image is still made.
    if (choices.useJoliet && longest > kLongNameLimit) {
        host.MessageBox(kLongNameWarning);
    }

    // The tool reports how far it is once a second; a full disc takes minutes.
    std::optional<double> shown;
    std::string error;
    const bool ok =
        RunDataScript(host, tools, script, scriptArgs, error, [&](const std::string& output) {
            const std::optional<double> done = LastPercentDone(output);
            if (done && done != shown) {
                shown = done;
                host.SetProgress(*done);
            }
        });
    // The graft list is removed as soon as the script returns, whatever its outcome.
    std::remove(listFile.c_str());
    if (!ok) {
        host.MessageBoxWithDetails("Error! read window output for details", error);
        return false;
    }
    // What the tool read must be what was planned, and what it made must fit the disk.
    if (refuseChanged()) {
        return false;
    }
    if (share > 0) {
        host.SetStatus("Adding recovery data to " + imageFile);
        // The recovery data is written over the zero-filled placeholder inside the finished image,
        // located through recoveryMark.
        if (std::string why;
            !FillImageRecovery(work.image, recoveryBytes, recoveryMark, share, why)) {
            host.MessageBox(diskName +
                            " was not written: its recovery data could not be added: " + why);
            return false;
        }
    }
    const int64_t imageLength = FileLength(work.image);
    const int64_t diskBytes = settings.DiskSizeBytes();
    // A Disk Size of 0 or less means no limit. Otherwise, an image of 4,700,000,000 bytes on a
    // 4,699,979,776-byte disk is refused.
    if (imageLength < 0 || (diskBytes > 0 && imageLength > diskBytes)) {
        host.MessageBox(imageLength < 0
                            ? diskName + " was not written: " + script + " made no image."
                            : StrFormat("%s was not written: its image is %lld bytes, larger "
                                        "than the Disk Size of %lld bytes.",
                                        diskName.c_str(), static_cast<long long>(imageLength),
                                        static_cast<long long>(diskBytes)));
        return false;
    }
    // Only a complete, checked image replaces an existing file of that name.
    if (std::rename(work.image.c_str(), imageFile.c_str()) != 0) {
        host.MessageBox("Error creating file:\n" + imageFile + "\n" + std::strerror(errno));
        return false;
    }
    return true;
}
