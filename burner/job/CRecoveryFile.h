#pragma once

#include "platform/fsimage/CFsiStream.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CRecoveryEncoder;

// The disc's recovery file, made while the image is written: every other sector passes into
// the code as the stream reads it, so the sources are read once. Its size follows from the
// image's other sectors at layout. The code runs on a thread of its own, beside the reads and
// writes of the burn rather than between them; a bounded queue of sectors feeds it.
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
    struct SBatch
    {
        uint64_t firstSector = 0;
        std::vector<uint8_t> data;
    };

    void Encode();
    void Stop();

    int percent;
    std::unique_ptr<CRecoveryEncoder> encoder;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<SBatch> queue;
    size_t queuedBytes = 0;
    bool encoding = false; // the thread holds a batch
    bool closing = false;
    std::string failure; // the code's first refusal
    std::thread worker;
};

// Its name on the disc: the label's, so that Mavrel's disks carry Disk_NN.recovery.
std::string RecoveryFileName(const std::string& label);
