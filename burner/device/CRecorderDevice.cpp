/*
 * Opens one recorder by unique id through a recorder service, the system one when none is given,
 * and keeps its handle and volume paths. Initialize must succeed first; without an opened recorder
 * the access, eject and owner calls return false or empty text. Each call that reaches the
 * recorder stores its code in lastResult. GetDisplayLine joins the volume paths and the product id
 * into the line that recorder lists show.
 */
#include "burner/device/CRecorderDevice.h"

#include "platform/common/TextFormat.h"
#include "platform/recording/DataWriter.h"
#include "platform/recording/SystemRecorderService.h"

CRecorderDevice::CRecorderDevice(IRecorderService* service)
    : recorderService(service ? service : &SystemRecorderService())
{
}

CRecorderDevice::~CRecorderDevice() = default;

bool CRecorderDevice::Initialize(const std::string& newUniqueId)
{
    uniqueId = newUniqueId;
    // Drops the previous handle and paths first, so a failed Initialize keeps nothing from an
    // earlier id.
    discRecorder.reset();
    volumePathNames.clear();
    lastResult = recorderService->Start();
    if (lastResult < 0) {
        return false;
    }
    lastResult = recorderService->OpenRecorder(uniqueId, &discRecorder);
    if (lastResult < 0 || !discRecorder) {
        discRecorder.reset();
        // A success code without a handle becomes kRecUnknownRecorder, so callers still see a
        // negative result.
        if (lastResult >= 0) {
            lastResult = kRecUnknownRecorder;
        }
        return false;
    }
    std::vector<std::string> paths;
    lastResult = discRecorder->GetVolumePathNames(&paths);
    // When the path query fails the list stays empty and lastResult negative, yet Initialize
    // returns true.
    if (lastResult >= 0) {
        volumePathNames = std::move(paths);
    }
    return true; // a recorder without readable volume paths is still a recorder
}

bool CRecorderDevice::AcquireExclusiveAccess(bool force, const std::string& clientName)
{
    // Checked here, before any recorder call, so a bad name never reaches the service.
    if (!IsValidClientName(clientName)) {
        // A rejected name returns false without touching lastResult, which keeps the previous
        // call's code.
        return false;
    }
    if (!discRecorder) {
        return false;
    }
    lastResult = discRecorder->AcquireExclusiveAccess(force, clientName);
    return lastResult >= 0;
}

bool CRecorderDevice::ReleaseExclusiveAccess()
{
    if (!discRecorder) {
        return false;
    }
    lastResult = discRecorder->ReleaseExclusiveAccess();
    return lastResult >= 0;
}

bool CRecorderDevice::EjectMedia()
{
    if (!discRecorder) {
        return false;
    }
    lastResult = discRecorder->EjectMedia();
    return lastResult >= 0;
}

uint32_t CRecorderDevice::GetVolumePathCount() const
{
    return static_cast<uint32_t>(volumePathNames.size());
}

std::string CRecorderDevice::GetVolumePathName(uint32_t index) const
{
    return index < volumePathNames.size() ? volumePathNames[index] : "";
}

std::string CRecorderDevice::GetProductId() const
{
    return discRecorder ? discRecorder->GetProductId() : "";
}

std::string CRecorderDevice::GetExclusiveAccessOwner()
{
    if (!discRecorder) {
        return "";
    }
    std::string owner;
    lastResult = discRecorder->GetExclusiveAccessOwner(&owner);
    // A failed query gives an empty owner, with its code left in lastResult.
    return lastResult >= 0 ? owner : "";
}

std::string CRecorderDevice::GetDisplayLine() const
{
    std::string paths;
    for (uint32_t i = 0; i < GetVolumePathCount(); ++i) {
        if (i > 0) {
            paths += ",";
        }
        paths += GetVolumePathName(i);
    }
    // Paths are joined with commas: "/dev/sr0" and product "ABC" give "/dev/sr0 [ABC]"; a recorder
    // without paths gives " [ABC]".
    return StrFormat("%s [%s]", paths.c_str(), GetProductId().c_str());
}
