#include "burner/job/CRecoveryFile.h"

#include "platform/fsimage/FsImageResult.h"
#include "platform/recovery/RecoveryCode.h"

#include <algorithm>
#include <new>

CRecoveryFile::CRecoveryFile(int sharePercent) : percent(sharePercent) {}

CRecoveryFile::~CRecoveryFile() = default;

uint64_t CRecoveryFile::PlanSectors(uint64_t otherSectors)
{
    return RecoverySectors(otherSectors, percent);
}

int32_t CRecoveryFile::Start(uint64_t imageSectors, uint64_t firstSector, std::string* errorText)
{
    try {
        encoder = std::make_unique<CRecoveryEncoder>(imageSectors, firstSector, percent);
    } catch (const std::bad_alloc&) {
        *errorText = "no memory for the recovery data";
        return kFsImageOutOfMemory;
    }
    return kFsImageOk;
}

int32_t CRecoveryFile::AddSectors(uint64_t firstSector, const uint8_t* data, size_t sectorCount,
                                  std::string* errorText)
{
    if (!encoder || encoder->AddSectors(firstSector, data, sectorCount) < 0) {
        *errorText = encoder ? encoder->GetError() : "the image was not laid out";
        return kFsImageInvalidArgument;
    }
    return kFsImageOk;
}

int32_t CRecoveryFile::ReadAt(uint64_t offset, uint8_t* buffer, uint32_t bytes,
                              std::string* errorText)
{
    if (!encoder || encoder->ReadAt(offset, buffer, bytes) < 0) {
        *errorText = encoder ? encoder->GetError() : "the image was not laid out";
        return kFsImageReadFailed;
    }
    return kFsImageOk;
}

std::string RecoveryFileName(const std::string& label)
{
    std::string name = label.empty() ? std::string("DISC") : label;
    // A label is no path: a '/' in it would put the file in a folder.
    std::replace(name.begin(), name.end(), '/', '_');
    return name + ".recovery";
}
