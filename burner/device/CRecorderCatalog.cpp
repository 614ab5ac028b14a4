/*
 * Lists recorder ids from a recorder service, the system one when none is given. Initialize starts
 * the service once and reads the ids; GetCount reads them again on each call and replaces the list
 * that GetDeviceUniqueId indexes, so an index refers to the last read. Every call stores its code
 * in lastResult; failures also set errorMessage, which a later success does not clear.
 */
#include "burner/device/CRecorderCatalog.h"

#include "platform/common/TextFormat.h"
#include "platform/recording/SystemRecorderService.h"

CRecorderCatalog::CRecorderCatalog(IRecorderService* service)
    : recorderService(service ? service : &SystemRecorderService())
{
}

bool CRecorderCatalog::Initialize()
{
    // discMaster is set only after Start succeeds, so a failed start is tried again by the next
    // Initialize.
    if (!discMaster) {
        lastResult = recorderService->Start();
        if (lastResult < 0) {
            errorMessage = StrFormat("Unable to Initialize IDiscMaster2 - Error:0x%08x",
                                     static_cast<uint32_t>(lastResult));
            return false;
        }
        discMaster = recorderService;
    }
    std::vector<std::string> ids;
    lastResult = discMaster->GetRecorderIds(&ids);
    if (lastResult < 0) {
        errorMessage = StrFormat("IDiscMaster2->get_IsSupportedEnvironment failed! - Error:0x%08x",
                                 static_cast<uint32_t>(lastResult));
        return false;
    }
    // No recorders is a failure here, whereas GetCount reports an empty list as 0 without error.
    if (ids.empty()) {
        errorMessage = "There were no writable devices detected!";
        return false;
    }
    uniqueIds = std::move(ids);
    return true;
}

int32_t CRecorderCatalog::GetCount()
{
    if (!discMaster) {
        return 0;
    }
    std::vector<std::string> ids;
    lastResult = discMaster->GetRecorderIds(&ids);
    if (lastResult < 0) {
        errorMessage = StrFormat("IDiscMaster2->get_Count failed! - Error:0x%08x",
                                 static_cast<uint32_t>(lastResult));
        return 0;
    }
    uniqueIds = std::move(ids);
    return static_cast<int32_t>(uniqueIds.size());
}

std::string CRecorderCatalog::GetDeviceUniqueId(int32_t index)
{
    if (!discMaster) {
        return "";
    }
    // An index outside the last list sets kRecBadArgument and a message, and returns an empty id.
    if (index < 0 || static_cast<size_t>(index) >= uniqueIds.size()) {
        lastResult = kRecBadArgument;
        errorMessage = StrFormat("IDiscMaster2->get_Item(%d) failed! - Error:0x%08x", index,
                                 static_cast<uint32_t>(lastResult));
        return "";
    }
    // A good index resets lastResult to kRecOk but keeps any earlier message.
    lastResult = kRecOk;
    return uniqueIds[static_cast<size_t>(index)];
}
