#pragma once

#include "burner/job/BurnItems.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the capacity display shows for a list against the disc last read.
struct SCapacity
{
    uint64_t used = 0;
    std::string text;      // "%1.2fMB used of %1.2fMB", or in GB from 10^9 bytes on
    bool showBar = false;  // false while no disc was read: the bar keeps what it showed
    int percent = 0;       // 0 to 100
    bool overfull = false; // more than the free space: the bar's error state
};

// Sets itemAllowanceBytes from the file systems (256, 512 with Joliet, 3000 more with UDF),
// then adds up the items' sizes afresh.
SCapacity UpdateCapacity(const std::vector<std::shared_ptr<CBaseObject>>& items, bool useJoliet,
                         bool useUdf, uint64_t mediaFreeBytes);
