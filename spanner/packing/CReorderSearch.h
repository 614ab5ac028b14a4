#pragma once

#include "platform/common/CRuntimeRandom.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/model/DiskPlan.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class CDiskPacker;

// Random search for a unit order that wastes less space, handed to the packer at the end.
class CReorderSearch
{
public:
    CReorderSearch(ISpannerHost& spannerHost, CDiskPacker& diskPacker)
        : host(spannerHost), packer(diskPacker)
    {
    }

    // A fixed seed instead of the clock, and a try count instead of the modifier keys.
    void SetSeed(std::optional<uint32_t> value) { seed = value; }
    void SetTries(std::optional<uint32_t> value) { triesOverride = value; }

    // Each returns true when it made a new plan.
    bool ReorderKeepFolders(const std::vector<SourceItem>& sources);
    bool ReorderFlat(const std::vector<SourceItem>& sources);
    bool ReorderSearch(std::span<const PackUnit> units);

    // Plain click 30,000; Ctrl 300,000; Shift 3,000,000; Shift and Ctrl 30,000,000.
    static uint32_t TriesForKeys(ModifierKeys keys);

private:
    ISpannerHost& host;
    CDiskPacker& packer;
    std::optional<uint32_t> seed;
    std::optional<uint32_t> triesOverride;
};
