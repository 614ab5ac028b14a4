#pragma once

#include "spanner/packing/CDiskAccounting.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class CFewestRun;
class ISpannerHost;

// Measures the disks as they will be written, each disk once for each content and note.
class CDiskMeasurer
{
public:
    CDiskMeasurer(ISpannerHost& spannerHost, const CDiskAccounting& diskAccounting,
                  CFewestRun& fewestRun, int64_t bound)
        : host(spannerHost), accounting(diskAccounting), run(fewestRun), lowerBound(bound)
    {
    }

    // Fills `used` with each disk's size and `over` with the disks larger than `diskSize`;
    // false after a disk could not be measured (the message was shown).
    bool MeasureAll(const std::vector<std::vector<uint32_t>>& disks,
                    const std::vector<std::string>& notes, int64_t diskSize,
                    std::vector<int64_t>& used, std::vector<size_t>& over);

private:
    std::optional<int64_t> MeasureOne(const std::vector<std::vector<uint32_t>>& disks, size_t d,
                                      const std::string& note);

    ISpannerHost& host;
    const CDiskAccounting& accounting;
    CFewestRun& run;
    int64_t lowerBound;
    std::unordered_map<uint64_t, int64_t> measured; // sizes by DiskKey
};
