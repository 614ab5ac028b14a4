#pragma once

#include "spanner/model/DiskPlan.h"
#include "spanner/packing/CDiskAccounting.h"
#include "spanner/packing/CFewestBins.h"

#include <cstddef>
#include <cstdint>
#include <optional>

class CFewestRun;
class ISpannerHost;

struct SFewestPlan
{
    DiskPlan plan;
    size_t leftOut = 0;
    int64_t unused = 0; // bytes left free on all disks
};

// Packs, measures and mends until every disk fits, then copies the entries in source order,
// one pass over the catalogue. Nothing when a disk could not be measured or made to fit (the
// message was shown). The working lists live only here, so they are gone before the plan is
// shown.
std::optional<SFewestPlan> MakeFewestPlan(ISpannerHost& host, CFewestRun& run,
                                          const CDiskAccounting& accounting, int64_t diskSize,
                                          const CFewestBins::Options& options, int64_t& lowerBound);
