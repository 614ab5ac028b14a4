/*
 * Connects the data writer's event callbacks to the window. ConnectDiscFormatData registers this
 * sink with the format's writer and keeps the cookie, and the destructor unregisters it, so events
 * are forwarded only while the sink lives. Each Update builds a BurnProgressInfo from the writer's
 * progress and sends it; an answer of 0 cancels the write.
 */
#include "burner/device/CDiscFormatDataEvent.h"

#include "burner/device/CDiscFormatData.h"

std::unique_ptr<CDiscFormatDataEvent> CDiscFormatDataEvent::CreateEventSink()
{
    return std::unique_ptr<CDiscFormatDataEvent>(new CDiscFormatDataEvent());
}

CDiscFormatDataEvent::~CDiscFormatDataEvent()
{
    // Unregisters only after a registration that returned a nonzero cookie.
    if (cookie != 0 && source && sinkDispatch) {
        source->Unadvise(cookie);
    }
}

bool CDiscFormatDataEvent::ConnectDiscFormatData(CDiscFormatData* format)
{
    if (!format || !format->GetInterface()) {
        return false;
    }
    sinkDispatch = this;
    source = format->GetInterface();
    cookie = source->Advise(sinkDispatch);
    // A zero cookie means the writer refused the sink, and the connection counts as failed.
    return cookie != 0;
}

BurnProgressInfo CDiscFormatDataEvent::MakeProgressInfo(const WriteProgress& progress)
{
    // Zero-initialised, so actions other than writing and finalising send all zeros.
    BurnProgressInfo info = {};
    if (progress.action == kActionWriting || progress.action == kActionFinalizing) {
        info.elapsedTime = progress.elapsedTime;
        info.remainingTime = progress.remainingTime;
        info.totalTime = progress.totalTime;
    }
    if (progress.action == kActionWriting) {
        info.startLba = progress.startLba;
        info.sectorCount = progress.sectorCount;
        info.lastReadLba = progress.lastReadLba;
        info.lastWrittenLba = progress.lastWrittenLba;
        info.totalSystemBuffer = progress.totalSystemBuffer;
        info.usedSystemBuffer = progress.usedSystemBuffer;
        info.freeSystemBuffer = progress.freeSystemBuffer;
    }
    return info;
}

void CDiscFormatDataEvent::Update(CDataWriter& object, const WriteProgress& progress)
{
    // Without a window the event is dropped and the write is never cancelled from here.
    if (!notifyWindow) {
        return;
    }
    BurnProgressInfo info = MakeProgressInfo(progress);
    // The call waits for the window's answer; 0 asks the writer to cancel, any other answer lets
    // it continue.
    if (notifyWindow->SendBurnProgress(progress.action, &info) == 0) {
        object.CancelWrite();
    }
}
