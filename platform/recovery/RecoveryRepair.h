#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// What a check or a repair found.
struct SRepairReport
{
    bool found = false; // the source holds recovery data
    uint64_t imageSectors = 0;
    uint64_t damaged = 0; // unreadable, failing their checksum, or missing past the end
    uint64_t rebuilt = 0;
    uint64_t unrepairable = 0;
};

struct SRepairOptions
{
    // Reading a drive: retries of a sector that fails, and the time after which none are made.
    int retries = 3;
    std::chrono::seconds timeBudget = std::chrono::hours(4);
    // Sectors from the end searched for a header; 0 searches the whole source.
    uint64_t searchSectors = 0;
    std::function<void(const std::string& step, double fraction)> progress;
    const std::atomic<bool>* cancel = nullptr;
};

inline constexpr int32_t kRepairNotWhole = 1;
inline constexpr int32_t kRepairNoRecoveryData = -61; // -ENODATA

// Checks every sector of `source` (an image file or a drive) against its recovery data and
// counts what could be rebuilt. 0 when all is whole or repairable, kRepairNotWhole when not,
// kRepairNoRecoveryData when there is none, another negative code with `error` on failure.
int32_t CheckRecovery(const std::string& source, const SRepairOptions& options,
                      SRepairReport& report, std::string& error);

// Rebuilds `source` into a new image at `outPath`, byte for byte the one first made. The image
// is written under a temporary name in the same folder and takes its name only when every sector
// checks; an existing `outPath` is never replaced. Codes as CheckRecovery; on kRepairNotWhole
// nothing is written.
int32_t RepairImage(const std::string& source, const std::string& outPath,
                    const SRepairOptions& options, SRepairReport& report, std::string& error);
