/*
 * Connects the recorder layer to the burner's views: it lists the recorders with their display
 * lines, turns a rate in sectors per second into an "NX" label, and reads the inserted disc's free
 * space and write speeds. Failures reach the caller through the showError callback or a false
 * return. Each recorder is opened through the given service, which CRecorderCatalog and
 * CRecorderDevice replace with the system one when it is null.
 */
#include "burner/app/RecorderSelection.h"

#include "burner/device/CDiscFormatData.h"
#include "burner/device/CRecorderCatalog.h"
#include "platform/common/TextFormat.h"

#include <algorithm>

bool ListRecorders(IRecorderService* service, std::vector<SRecorderEntry>* entries,
                   const std::function<void(const std::string&)>& showError)
{
    // The list is cleared first, so a catalog that cannot start leaves it empty.
    entries->clear();
    CRecorderCatalog catalog(service);
    if (!catalog.Initialize()) {
        showError(catalog.GetErrorMessage());
        return false;
    }
    const int32_t count = catalog.GetCount();
    // No recorders together with a negative code means the count itself failed; the message is
    // shown, yet true is still returned with an empty list.
    if (count == 0 && catalog.GetLastResult() < 0) {
        showError(catalog.GetErrorMessage());
    }
    for (int32_t index = 0; index < count; ++index) {
        const std::string id = catalog.GetDeviceUniqueId(index);
        if (id.empty() && !catalog.GetErrorMessage().empty()) {
            showError(catalog.GetErrorMessage());
            continue;
        }
        auto device = std::make_shared<CRecorderDevice>(service);
        if (!device->Initialize(id)) {
            // A recorder that cannot be opened is skipped quietly unless it is the only one, so
            // with several drives one bad drive raises no error.
            if (count == 1 && device->GetLastResult() < 0) {
                showError(StrFormat("Failed to initialize recorder - Error:0x%08x\n\nRecorder "
                                    "Unique ID:%s",
                                    static_cast<uint32_t>(device->GetLastResult()), id.c_str()));
            }
            continue;
        }
        entries->push_back(SRecorderEntry{device->GetDisplayLine(), device});
    }
    // Sorted by display line; the sort is stable, so equal lines keep the service's order.
    std::stable_sort(
        entries->begin(), entries->end(),
        [](const SRecorderEntry& a, const SRecorderEntry& b) { return a.text < b.text; });
    return true;
}

std::string SpeedText(int32_t sectorsPerSecond, int32_t baseSpeed)
{
    // Rounds to the nearest multiple of the base speed: 2720 sectors per second on DVD (base 680)
    // gives "4X", 1000 gives 1.47 + 0.5 truncated to "1X", and 3000 on CD (base 75) gives "40X".
    const int multiple = static_cast<int>(static_cast<double>(sectorsPerSecond) / baseSpeed + 0.5);
    return StrFormat("%iX", multiple);
}

bool ReadDisc(IRecorderService* service, const std::string& uniqueId, SDiscReading* reading)
{
    CRecorderDevice device(service);
    // Access is taken with force set; when the drive cannot be opened or locked, false is returned
    // and `reading` is left untouched.
    if (!device.Initialize(uniqueId) || !device.AcquireExclusiveAccess(true, "Korvex")) {
        return false;
    }
    bool opened = false;
    {
        // The format object lives in its own scope, so it is destroyed before exclusive access is
        // released.
        CDiscFormatData format;
        if (format.Initialize(&device, "Korvex")) {
            opened = true;
            reading->mediaFreeBytes = format.GetFreeBytes();
            reading->speeds.clear();
            // Speeds are read only when the disc has free space; otherwise the list stays empty
            // after the clear.
            if (reading->mediaFreeBytes > 0) {
                format.LoadWriteSpeeds(); // a failed media-type query still leaves the speeds
                const int32_t* speeds = format.GetWriteSpeeds();
                // The list ends at the first 0 or after kMaxWriteSpeeds entries, whichever comes
                // first.
                for (int i = 0; i < kMaxWriteSpeeds && speeds[i] != 0; ++i) {
                    reading->speeds.push_back(
                        SSpeedEntry{SpeedText(speeds[i], format.GetBaseSpeed()), speeds[i]});
                }
            }
        }
    }
    // Released in every case once acquired; the result is true whenever the format opened, even
    // with no free space.
    device.ReleaseExclusiveAccess();
    return opened;
}
