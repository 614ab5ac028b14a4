#pragma once

#include "platform/fsimage/CFsiStream.h"

#include <memory>
#include <string>

class CRecoveryEncoder;

// The disc's recovery file, made while the image is written: every other sector passes into
// the code as the stream reads it, so the sources are read once. Its size follows from the
// image's other sectors at layout.
class CRecoveryFile : public IFsiTrailingFile
{
public:
    explicit CRecoveryFile(int sharePercent);
    ~CRecoveryFile() override;
    CRecoveryFile(const CRecoveryFile&) = delete;
    CRecoveryFile& operator=(const CRecoveryFile&) = delete;

    uint64_t PlanSectors(uint64_t otherSectors) override;
    int32_t Start(uint64_t imageSectors, uint64_t firstSector, std::string* errorText) override;
    int32_t AddSectors(uint64_t firstSector, const uint8_t* data, size_t sectorCount,
                       std::string* errorText) override;
    int32_t ReadAt(uint64_t offset, uint8_t* buffer, uint32_t bytes,
                   std::string* errorText) override;

private:
    int percent;
    std::unique_ptr<CRecoveryEncoder> encoder;
};

// Its name on the disc: the label's, so that Mavrel's disks carry Disk_NN.recovery.
std::string RecoveryFileName(const std::string& label);
