#pragma once

#include "spanner/archive/SetFiles.h"
#include "spanner/host/CommandSettings.h"
#include "spanner/mastering/BackEnds.h"
#include "spanner/model/DiskPlan.h"
#include "spanner/model/DiskSize.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

class CDiskRecordBound;
class ISpannerHost;

// Fills disks one after another in a given unit order, and keeps the plan of the last run.
class CDiskPacker
{
public:
    explicit CDiskPacker(ISpannerHost& spannerHost);
    ~CDiskPacker();

    // Says so in a message box and returns false when the Disk Size cannot be packed for.
    bool CheckDiskSize(const SCommandSettings& settings);
    // Why a Disk Size of `megabytes` cannot be packed for (0 holds no file), or "".
    static std::string DiskSizeRefusal(int32_t megabytes);
    void ClearPlan() { plan.clear(); }
    // Replaces the plan; returns the bytes left unused over all disks. Without settings, a
    // command of its own that reads them from the host.
    int64_t PackDisks(std::span<const size_t> order, std::span<const PackUnit> units);
    int64_t PackDisks(std::span<const size_t> order, std::span<const PackUnit> units,
                      const SCommandSettings& settings);
    // The same with the search's 32-bit order, so a million units need no wider copy of it.
    int64_t PackDisks(std::span<const uint32_t> order, std::span<const PackUnit> units,
                      const SCommandSettings& settings);
    // Shows the plan's disks against the Disk Size; without settings, as the host has it now.
    void FillDiskList();
    void FillDiskList(const SCommandSettings& settings);
    // What a disk's image may take besides its recovery data: the Disk Size, less the share
    // recovery data takes when it is added.
    static int64_t RoomBeforeRecovery(const SCommandSettings& settings);
    // With checksums on, what every disk keeps free for its checksum list and the set index
    // of these units (0 when off), and what one record adds to its disk's checksum list.
    int64_t ChecksumReserve(std::span<const PackUnit> units, const SCommandSettings& settings);
    int64_t ChecksumLineCost(const FileRecord& record, std::string_view rootFolder,
                             const SCommandSettings& settings);
    // Returns true when it made a new plan.
    bool PackInOrder(const std::vector<SourceItem>& sources);

    // Takes a plan made elsewhere, with the count of files it left out; a new set.
    void SetPlan(DiskPlan newPlan, size_t leftOutFiles);
    // Takes a saved plan with the set it was made for.
    void SetPlan(DiskPlan newPlan, SSetIdentity setIdentity)
    {
        plan = std::move(newPlan);
        leftOut = 0;
        identity = std::move(setIdentity);
    }
    // The set the plan makes: a new one for every plan packed.
    const SSetIdentity& Identity() const { return identity; }

    const DiskPlan& Plan() const { return plan; }
    DiskPlan& Plan() { return plan; }
    // Files the last PackDisks left out because each was larger than a disk.
    size_t LeftOutCount() const { return leftOut; }

private:
    template <typename Index>
    int64_t PackDisksIn(std::span<const Index> order, std::span<const PackUnit> units,
                        const SCommandSettings& settings);
    // The bound on what a disk's records take, for the format the settings write.
    CDiskRecordBound& RecordBound(const SCommandSettings& settings);

    ISpannerHost& host;
    std::unique_ptr<CDiskRecordBound> recordBound;
    DiskFormat recordBoundFormat = DiskFormat::kAllowance;
    DiskPlan plan;
    size_t leftOut = 0;
    SSetIdentity identity;
};
