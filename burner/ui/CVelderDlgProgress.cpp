// The burn's progress: the action line, the burn and buffer bars, and the estimated times.
#include "burner/ui/CVelderDlg.h"

#include "platform/common/TextFormat.h"

#include <QLabel>
#include <QProgressBar>

// Called with each progress report from the writer and dispatches on its action. It returns 0 once
// a cancel has been requested and 1 otherwise.
intptr_t CVelderDlg::OnBurnProgress(int32_t action, const BurnProgressInfo& info)
{
    // Any report other than verifying closes the clock's verifying period.
    if (action != kActionVerifying) {
        clock.EndVerifying();
    }
    switch (action) {
    case kActionValidating:
    case kActionFormatting:
    case kActionInitializing:
    case kActionCalibrating:
        SetStatus(BurnActionText(action, info));
        break;
    case kActionWriting:
        ShowTimes(info.totalTime, info.remainingTime);
        ShowBuffer(info.usedSystemBuffer, info.totalSystemBuffer);
        // Widened before subtracting, so the count is done in 64 bits; with startLba 100 and
        // lastWrittenLba 1099, the count is 999.
        ShowProgress(int64_t{info.lastWrittenLba} - info.startLba, info.sectorCount);
        break;
    case kActionFinalizing:
        SetStatus(BurnActionText(action, info));
        bufferText->clear();
        // The writer sends no more estimates: we count down ourselves from here.
        clock.Finalizing();
        countdown.start();
        break;
    case kActionVerifying:
        SetStatus(BurnActionText(action, info));
        clock.Verifying();
        // Verification starts the bar over from empty.
        burnProgress->setValue(0);
        break;
    case kActionCompleted:
        burnProgress->setValue(0);
        break;
    default:
        break;
    }
    return IsCancelRequested() ? 0 : 1;
}

void CVelderDlg::ShowProgress(int64_t done, int64_t count)
{
    // The range only changes with the sector count, which is once a burn.
    if (count != 0 && count != lastProgressRange) {
        lastProgressRange = static_cast<int32_t>(count);
        burnProgress->setRange(0, lastProgressRange);
    }
    burnProgress->setValue(static_cast<int>(done));
    const int percent = PercentOf(done, count);
    // A negative percent from PercentOf shows a bare "Progress" instead of a number.
    SetStatus(percent < 0 ? "Progress" : StrFormat("Burn progress: %d%%", percent));
}

void CVelderDlg::ShowBuffer(int64_t used, int64_t total)
{
    const int percent = PercentOf(used, total);
    // A negative percent means no usable buffer figures: the bar is emptied and the text reads
    // "Buffer Empty".
    if (percent < 0) {
        bufferText->setText(QStringLiteral("Buffer Empty"));
        bufferProgress->setValue(0);
        return;
    }
    bufferProgress->setRange(0, static_cast<int>(total));
    bufferProgress->setValue(static_cast<int>(used));
    bufferText->setText(QString::fromStdString(StrFormat("Buffer: %d%%", percent)));
}

void CVelderDlg::ShowTimes(int32_t total, int32_t remaining)
{
    // The labels show what the clock holds after Set, not the raw arguments.
    clock.Set(total, remaining);
    totalTimeText->setText(QString::fromStdString(ClockText(clock.totalSeconds)));
    remainingTimeText->setText(QString::fromStdString(ClockText(clock.remainingSeconds)));
}

// Driven by the countdown started at finalizing. The clock advances one tick, then its own values
// are passed back through ShowTimes so the labels are redrawn.
void CVelderDlg::OnTimerTick()
{
    clock.Tick();
    ShowTimes(clock.totalSeconds, clock.remainingSeconds);
}
