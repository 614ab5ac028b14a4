#pragma once

#include "spanner/model/DiskPlan.h"
#include "spanner/packing/CDiskAccounting.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CDiskPacker;
class ISpannerHost;

// The "Fewest disks" command: packs the files into as few disks as it can find, counting what
// each file really takes in the image the chosen back end makes, measures every disk it made
// and moves files until each fits, and says how close the count is to the lower bound.
class CFewestPacker
{
public:
    CFewestPacker(ISpannerHost& spannerHost, CDiskPacker& diskPacker, std::string scriptFolder)
        : host(spannerHost), packer(diskPacker), scripts(std::move(scriptFolder))
    {
    }

    void SetScriptFolder(std::string folder) { scripts = std::move(folder); }
    void SetSeed(uint32_t value) { seed = value; }
    // Bounds the whole command, the measuring of the disks included.
    void SetTimeLimit(std::chrono::milliseconds value) { timeLimit = value; }
    // The clock the limit is read from (tests); the steady clock by default.
    void SetClock(std::function<std::chrono::steady_clock::time_point()> value)
    {
        clock = std::move(value);
    }

    // Returns true when it made a new plan. With `keepFolders` each dropped item that fits a
    // disk stays whole on one disk; a larger one fills disks in scan order and its last part
    // shares a disk with others.
    bool PackFewest(const std::vector<SourceItem>& sources, bool keepFolders);

    // The lower bound of the last run, in disks.
    int64_t LowerBound() const { return lowerBound; }

private:
    ISpannerHost& host;
    CDiskPacker& packer;
    std::string scripts;
    uint32_t seed = 1;
    std::chrono::milliseconds timeLimit{2000};
    std::function<std::chrono::steady_clock::time_point()> clock;
    int64_t lowerBound = 0;
};
