/*
 * Builds the window's device and speed lists from the recorder service. ListRecorders scans the
 * catalog into SRecorderEntry lines sorted by text. FindOrAddRecorder keeps that order when it
 * opens a recorder the scan missed and returns the entry's index. SupportedMediaText and ReadDisc
 * each open a data writer on a recorder to report its media names, free space and write speeds,
 * and SpeedText turns sector rates into multiples.
 */
#include "burner/session/RecorderSelection.h"

#include "burner/device/CDiscFormatData.h"
#include "burner/device/CRecorderCatalog.h"
#include "platform/common/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <iterator>

bool IsImageRecorderId(const std::string& id)
{
    // Only a prefix match: "image:" followed by anything, or by nothing, counts.
    return id.rfind("image:", 0) == 0;
}

bool ListRecorders(IRecorderService* service, std::vector<SRecorderEntry>* entries,
                   const std::function<void(const std::string&)>& showError)
{
    // Cleared first, so a false return leaves the list empty.
    entries->clear();
    CRecorderCatalog catalog(service);
    if (!catalog.Initialize()) {
        showError(catalog.GetErrorMessage());
        return false;
    }
    const int32_t count = catalog.GetCount();
    // An empty catalog with a failing result is reported, yet the call still succeeds with an
    // empty list.
    if (count == 0 && catalog.GetLastResult() < 0) {
        showError(catalog.GetErrorMessage());
    }
    for (int32_t index = 0; index < count; ++index) {
        const std::string id = catalog.GetDeviceUniqueId(index);
        // An empty id is skipped here only when the catalog also has an error message; otherwise
        // it goes on to initialisation.
        if (id.empty() && !catalog.GetErrorMessage().empty()) {
            showError(catalog.GetErrorMessage());
            continue;
        }
        auto device = std::make_shared<CRecorderDevice>(service);
        if (!device->Initialize(id)) {
            // A failure is shown only when it is the sole recorder, so one bad drive among several
            // is dropped silently.
            if (count == 1 && device->GetLastResult() < 0) {
                showError(StrFormat("Failed to initialize recorder - Error:0x%08x\n\nRecorder "
                                    "Unique ID:%s",
                                    static_cast<uint32_t>(device->GetLastResult()), id.c_str()));
            }
            continue;
        }
        entries->push_back(SRecorderEntry{device->GetDisplayLine(), device});
    }
    // Stable, so entries with equal text keep the catalog's order.
    std::stable_sort(
        entries->begin(), entries->end(),
        [](const SRecorderEntry& a, const SRecorderEntry& b) { return a.text < b.text; });
    return true;
}

int FindOrAddRecorder(IRecorderService* service, std::vector<SRecorderEntry>* entries,
                      const std::string& id,
                      const std::function<void(const std::string&)>& showError)
{
    auto byId = [&id](const SRecorderEntry& entry) {
        // Entries without a device never match.
        return entry.device && entry.device->GetUniqueId() == id;
    };
    auto found = std::find_if(entries->begin(), entries->end(), byId);
    if (found == entries->end()) {
        auto device = std::make_shared<CRecorderDevice>(service);
        if (!device->Initialize(id)) {
            showError(StrFormat("Failed to initialize recorder - Error:0x%08x\n\nRecorder "
                                "Unique ID:%s",
                                static_cast<uint32_t>(device->GetLastResult()), id.c_str()));
            return -1;
        }
        SRecorderEntry entry{device->GetDisplayLine(), device};
        // upper_bound puts the new entry after any equal text; the list stays sorted only if it
        // was sorted on entry, as ListRecorders leaves it.
        auto place = std::upper_bound(
            entries->begin(), entries->end(), entry,
            [](const SRecorderEntry& a, const SRecorderEntry& b) { return a.text < b.text; });
        found = entries->insert(place, std::move(entry));
    }
    // Index of the found or inserted entry; an insertion shifts every later entry, so indexes
    // taken before the call no longer point to the same recorders.
    return static_cast<int>(found - entries->begin());
}

std::string MediaTypeName(int32_t mediaType)
{
    static const char* const kNames[] = {"Unknown Media Type",
                                         "CD-ROM or CD-R/RW media",
                                         "CD-R",
                                         "CD-RW",
                                         "DVD ROM",
                                         "DVD-RAM",
                                         "DVD+R",
                                         "DVD+RW",
                                         "DVD+R Dual Layer",
                                         "DVD-R",
                                         "DVD-RW",
                                         "DVD-R Dual Layer",
                                         "random-access writes",
                                         "DVD+RW DL",
                                         "HD DVD-ROM",
                                         "HD DVD-R",
                                         "HD DVD-RAM",
                                         "Bluray DVD (BD-ROM)",
                                         "Blu-R",
                                         "Blu-RE"};
    // Indexes outside the table fall back to its first name instead of reading past it.
    if (mediaType < 0 || mediaType >= static_cast<int32_t>(std::size(kNames))) {
        return kNames[0];
    }
    return kNames[mediaType];
}

bool SupportedMediaText(CRecorderDevice& device, std::string* text)
{
    CDiscFormatData format;
    if (!format.Initialize(&device, "Korvex")) {
        return false;
    }
    std::string names;
    // Keeps the writer's order, with no separator before the first name.
    for (uint32_t i = 0; i < format.GetSupportedMediaTypeCount(); ++i) {
        if (i > 0) {
            names += ", ";
        }
        names += MediaTypeName(format.GetSupportedMediaType(i));
    }
    *text = names;
    return true;
}

std::string SpeedText(int32_t sectorsPerSecond, int32_t baseSpeed)
{
    // Rounded half away from zero: 24 over 3 gives "8X", and 10 over 4 gives "3X".
    const int multiple =
        static_cast<int>(std::lround(static_cast<double>(sectorsPerSecond) / baseSpeed));
    return StrFormat("%iX", multiple);
}

bool ReadDisc(IRecorderService* service, const std::string& uniqueId, SDiscReading* reading)
{
    CRecorderDevice device(service);
    // Both must succeed; when either fails nothing is released and reading stays untouched.
    if (!device.Initialize(uniqueId) || !device.AcquireExclusiveAccess(true, "Korvex")) {
        return false;
    }
    bool opened = false;
    {
        CDiscFormatData format;
        if (format.Initialize(&device, "Korvex")) {
            opened = true;
            reading->mediaFreeBytes = format.GetFreeBytes();
            reading->speeds.clear();
            // With no free space the speed list is left empty.
            if (reading->mediaFreeBytes > 0) {
                format.LoadWriteSpeeds(); // a failed media-type query still leaves the speeds
                const int32_t* speeds = format.GetWriteSpeeds();
                // The list ends at the first 0 or after kMaxWriteSpeeds entries.
                for (int i = 0; i < kMaxWriteSpeeds && speeds[i] != 0; ++i) {
                    reading->speeds.push_back(
                        SSpeedEntry{SpeedText(speeds[i], format.GetBaseSpeed()), speeds[i]});
                }
            }
        }
    }
    // Released whether or not the data writer opened; the result says only whether it did.
    device.ReleaseExclusiveAccess();
    return opened;
}
