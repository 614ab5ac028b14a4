#pragma once

#include "platform/fsimage/FsiLayoutPass.h"
#include "platform/fsimage/FsiRecords.h"

#include <string>
#include <vector>

// Limits and fixed places of the UDF volume, shared with the size meter.
// Short allocation descriptors that fit in the one block of a file entry.
constexpr uint32_t kFsiUdfMaxShortAds = (kFsiSectorBytes - kFsiUdfFileEntryHead) / 8;
constexpr uint64_t kFsiUdfMaxFileBytes = kFsiUdfExtentMax * kFsiUdfMaxShortAds;
constexpr size_t kFsiUdfMaxNameBytes = 255; // OSTA compressed, compression byte included
constexpr uint32_t kFsiUdfAnchor = 256;
// The file set descriptor and its terminator open the partition.
constexpr uint32_t kFsiUdfFileSetBlocks = 2;
constexpr uint32_t kFsiUdfTailBlocks = 1; // the closing anchor
// A folder's parent entry, and every file identifier, in bytes.

// The UDF 1.02 volume: recognition sequence, volume descriptors, file set, one file entry per
// node (made when read) and the folders, in one read-only partition that also holds the shared
// file data.
class CFsiUdfWriter : public IFsiFileSystemWriter
{
public:
    explicit CFsiUdfWriter(CFsiLayoutPass& layoutPass);

    SFsiLimits Limits() const override;
    void Name() override;
    uint32_t ClaimFixedArea(uint32_t descriptorSector, uint32_t* fixedEnd) override;
    int32_t Place(uint64_t* next, std::string* errorText) override;
    uint32_t TailSectors() const override { return kFsiUdfTailBlocks; }
    void WriteFixedArea(uint8_t* fixed) override;
    void WriteMetadata() override;
    void WriteTail(uint8_t* tail) override;

private:
    struct SUdfEntry
    {
        SFsiNode* node;
        std::string osta;
    };

    void WriteFileSet(uint8_t* p);
    void WriteDirectories();

    CFsiLayoutPass& pass;
    SFsiLayout& layout;
    uint32_t recognitionSector = 0;
    std::vector<std::vector<SUdfEntry>> udfEntries;
};
