/*
 * Holds the burner's state between the views and the recorder service. The listing and
 * disc-reading calls fill devices, speeds and free bytes. selectedDevice and selectedSpeed are
 * indexes into those lists, kept in range or -1. TakeBurnSnapshot copies what a burn needs, so
 * later edits do not reach it.
 */
#include "burner/session/CBurnerSession.h"

#include "platform/recording/ImageFileRecorder.h"
#include "platform/recording/SystemRecorderService.h"

#include <algorithm>

namespace {

std::string FolderOf(const std::string& path)
{
    // "list.txt" gives ".", "/list" gives "/", and "a/b/c" gives "a/b".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool CBurnerSession::ListRecorders(const ErrorSink& showError)
{
    // The old index would point into the new list, so the selection is dropped.
    devices.clear();
    selectedDevice = -1;
    return ::ListRecorders(recorderService, &devices, showError);
}

int CBurnerSession::FindOrAddRecorder(const std::string& id, const ErrorSink& showError)
{
    // An added recorder can shift later entries, and selectedDevice is not moved with them.
    return ::FindOrAddRecorder(recorderService, &devices, id, showError);
}

int CBurnerSession::FindRecorder(const std::string& id) const
{
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].device && devices[i].device->GetUniqueId() == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool CBurnerSession::IsImageRecorder(int index) const
{
    return index >= 0 && index < static_cast<int>(devices.size()) &&
           devices[static_cast<size_t>(index)].device &&
           IsImageRecorderId(devices[static_cast<size_t>(index)].device->GetUniqueId());
}

int CBurnerSession::ImageRecorderHoldingItems() const
{
    if (items.empty()) {
        return -1;
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        // Any entry that is not an image recorder, such as a drive, means no choice is made.
        if (!IsImageRecorder(static_cast<int>(i))) {
            return -1;
        }
    }
    const uint64_t used = Capacity().used;
    int chosen = -1;
    // chosen keeps the last listed medium seen and stops at the first that holds `used`. With 800
    // MB of items and 700 MB and 4.7 GB media listed, the 700 MB one is passed over and the 4.7 GB
    // one is chosen. When none fits, the largest listed medium is chosen.
    for (const ImageMedium& medium : ImageMedia()) { // smallest first
        const int index = FindRecorder(std::string("image:") + medium.typeName);
        if (index < 0) {
            continue;
        }
        chosen = index;
        if (static_cast<uint64_t>(medium.capacitySectors) * kSectorBytes >= used) {
            break;
        }
    }
    return chosen;
}

void CBurnerSession::SelectDevice(int index)
{
    selectedDevice = index >= 0 && index < static_cast<int>(devices.size()) ? index : -1;
    // Any selection, even of the same entry, marks the disc as unread.
    discRead = false;
}

void CBurnerSession::SelectSpeed(int index)
{
    selectedSpeed = index >= 0 && index < static_cast<int>(speeds.size()) ? index : -1;
}

void CBurnerSession::ReadInsertedDisc(IBurnerView& view)
{
    // Set before the checks, so a failed attempt still counts as a read for this device.
    discRead = true;
    if (selectedDevice < 0) {
        view.OnBurnDone(0, "Error: No Burner Selected");
        return;
    }
    const SRecorderEntry& entry = devices[static_cast<size_t>(selectedDevice)];
    if (!entry.device) {
        view.OnBurnDone(0, "Error: No Data for selected device");
        return;
    }
    view.OnBurnStatus("Querying Disc Recorder...");
    const std::string id = entry.device->GetUniqueId();
    if (!view.MayQueryRecorder(id)) {
        // Nothing is reported here; the view's answer already stands for the refusal.
        return;
    }
    SDiscReading reading;
    view.ShowQueryRunning(true);
    const bool read = ReadDisc(recorderService, id, &reading);
    view.ShowQueryRunning(false);
    if (!read) {
        // On a failed read the old free bytes and speeds stay.
        return;
    }
    mediaFreeBytes = reading.mediaFreeBytes;
    // A disc without free space keeps the previous speed list and selection.
    if (mediaFreeBytes == 0) {
        view.OnBurnStatus("No valid writable disc detected in recorder");
        return;
    }
    view.OnBurnStatus("");
    view.UpdateCapacity();
    speeds = std::move(reading.speeds);
    // The last speed line is selected.
    selectedSpeed = speeds.empty() ? -1 : static_cast<int>(speeds.size()) - 1;
    view.ShowSpeeds();
}

void CBurnerSession::RemoveItem(const CBaseObject* item)
{
    const auto found =
        std::find_if(items.begin(), items.end(), [item](const std::shared_ptr<CBaseObject>& held) {
            return held.get() == item;
        });
    if (found != items.end()) {
        items.erase(found);
    }
}

std::vector<std::shared_ptr<CBaseObject>> CBurnerSession::SortedItems() const
{
    std::vector<std::shared_ptr<CBaseObject>> sorted = items;
    // stable_sort keeps equal names in the order they were added.
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const std::shared_ptr<CBaseObject>& a, const std::shared_ptr<CBaseObject>& b) {
            return a->GetName() < b->GetName();
        });
    return sorted;
}

SCapacity CBurnerSession::Capacity() const
{
    return UpdateCapacity(items, fields.useJoliet, fields.useUdf, mediaFreeBytes);
}

void CBurnerSession::ApplyCommandLine(const SCommandLine& commandLine, ICommandLineTarget& view)
{
    ::ApplyCommandLine(commandLine, fields, view);
    // These words are applied after the options, so they override any field the options set.
    if (commandLine.words.noVerify) {
        fields.verifyData = false;
    }
    if (commandLine.words.eject) {
        fields.ejectWhenDone = true;
    }
    if (commandLine.words.rockRidge) {
        fields.useRockRidge = *commandLine.words.rockRidge;
    }
    if (commandLine.words.recoveryPercent) {
        fields.recoveryPercent = *commandLine.words.recoveryPercent;
    }
}

SBurnSnapshot CBurnerSession::TakeBurnSnapshot() const
{
    SBurnSnapshot snapshot;
    snapshot.deviceSelected = selectedDevice >= 0;
    if (snapshot.deviceSelected) {
        const SRecorderEntry& entry = devices[static_cast<size_t>(selectedDevice)];
        snapshot.deviceHasData = entry.device != nullptr;
        if (entry.device) {
            snapshot.deviceUniqueId = entry.device->GetUniqueId();
        }
    }
    // selectedSpeed is either -1 or in range for the current speed list, since both SelectSpeed
    // and ReadInsertedDisc keep it so.
    snapshot.writeSpeed =
        selectedSpeed >= 0 ? speeds[static_cast<size_t>(selectedSpeed)].sectorsPerSecond : 0;
    // Assigning through the base part copies only the option fields and leaves the device and
    // speed members set above.
    static_cast<SBurnerFields&>(snapshot) = fields;
    snapshot.mediaFreeBytes = mediaFreeBytes;
    snapshot.volumeTime = volumeTime;
    snapshot.items = SortedItems();
    return snapshot;
}

std::string CBurnerSession::ImageWritten() const
{
    // A file path is returned only for the machine's own recorders (no injected service) with an
    // image recorder selected.
    if (recorderService || !IsImageRecorder(selectedDevice)) {
        return std::string();
    }
    return SystemRecorderService().ImageDestination().GetLastImagePath();
}

std::optional<std::string> ImageFolderOf(const SCommandLine& commandLine)
{
    std::optional<std::string> folder;
    for (const SCommandOption& option : commandLine.options) {
        // Each legal f option replaces the folder, so the last one wins.
        if (option.letter == 'f' && !option.illegal) {
            folder = FolderOf(option.value);
        }
    }
    return folder;
}
