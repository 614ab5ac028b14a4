#pragma once

#include <cstdint>

// The window message that carries the writer's progress; sent synchronously, answered with
// 1 to go on and 0 to cancel.
constexpr uint32_t kWmApp = 0x8000;
// NOLINTNEXTLINE(readability-identifier-naming): the message keeps its own name
constexpr uint32_t WM_BURN_PROGRESS = kWmApp + 842;

// What one progress message carries, valid only during the call.
struct BurnProgressInfo
{
    int32_t elapsedTime;       // seconds
    int32_t remainingTime;     // seconds
    int32_t totalTime;         // seconds
    int32_t startLba;          // sector
    int32_t sectorCount;       // sectors
    int32_t lastReadLba;       // sector
    int32_t lastWrittenLba;    // sector
    int32_t totalSystemBuffer; // bytes
    int32_t usedSystemBuffer;  // bytes
    int32_t freeSystemBuffer;  // bytes
};

// The receiver of WM_BURN_PROGRESS: the window implements this by handing the call to its own
// thread and waiting for the handler's answer (a blocking queued call).
class IBurnProgressWindow
{
public:
    virtual ~IBurnProgressWindow() = default;
    // `action` is the writer's current action (0 to 7); returns 1 to go on, 0 to cancel.
    virtual intptr_t SendBurnProgress(int32_t action, const BurnProgressInfo* info) = 0;
};
