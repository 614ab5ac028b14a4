#pragma once

#include "burner/device/BurnProgress.h"
#include "platform/recording/DataWriter.h"

#include <cstdint>
#include <memory>

class CDiscFormatData;

// Receives the data writer's progress events while one Burn runs and forwards each to the
// window as WM_BURN_PROGRESS; a 0 answer cancels the write.
class CDiscFormatDataEvent : public IDataWriterEvents
{
public:
    static std::unique_ptr<CDiscFormatDataEvent> CreateEventSink();
    ~CDiscFormatDataEvent() override; // disconnects

    bool ConnectDiscFormatData(CDiscFormatData* format);
    void SetNotifyWindow(IBurnProgressWindow* window) { notifyWindow = window; }

    // The writer's event; answers success whatever happens.
    void Update(CDataWriter& object, const WriteProgress& progress) override;

    // The record sent for one event: the three times for writing and finalising, the other
    // seven fields for writing only, all zero otherwise.
    static BurnProgressInfo MakeProgressInfo(const WriteProgress& progress);

private:
    CDiscFormatDataEvent() = default;

    uint32_t cookie = 0;
    IDataWriterEvents* sinkDispatch = nullptr;
    CDataWriter* source = nullptr;
    IBurnProgressWindow* notifyWindow = nullptr;
};
