#pragma once

#include "spanner/packing/CDiskAccounting.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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

    // After `deadline` on `clock`, a disk not measured yet takes the model's count instead (an
    // upper bound that the packing kept within the Disk Size), so the time limit holds.
    void SetDeadline(std::chrono::steady_clock::time_point when,
                     std::function<std::chrono::steady_clock::time_point()> readClock)
    {
        deadline = when;
        clock = std::move(readClock);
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
    std::chrono::steady_clock::time_point deadline{};
    std::function<std::chrono::steady_clock::time_point()> clock; // empty: no deadline
};
