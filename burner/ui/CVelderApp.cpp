#include "burner/ui/CVelderApp.h"

#include "burner/ui/CVelderDlg.h"
#include "platform/common/EndSignals.h"
#include "platform/common/ProgramVersion.h"

#include <QApplication>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// Hands a termination signal from the thread that takes it to the window, while there is one.
class CSignalRelay
{
public:
    void Attach(CVelderDlg* dlg)
    {
        const std::lock_guard<std::mutex> hold(lock);
        window = dlg;
        if (received != 0) {
            Post();
        }
    }
    void Detach()
    {
        const std::lock_guard<std::mutex> hold(lock);
        window = nullptr;
    }
    void Deliver(int signal)
    {
        const std::lock_guard<std::mutex> hold(lock);
        received = signal;
        if (window) {
            Post();
        }
    }
    int Received() const { return received; }

private:
    void Post()
    {
        CVelderDlg* target = window;
        QMetaObject::invokeMethod(
            target, [target] { target->EndBySignal(); }, Qt::QueuedConnection);
    }

    std::mutex lock;
    CVelderDlg* window = nullptr;
    std::atomic<int> received{0};
};

} // namespace

int CVelderApp::Run(int argc, char** argv, const SCommandLine& commandLine)
{
    // Before QApplication starts its threads, so that they inherit the blocked signals.
    auto relay = std::make_shared<CSignalRelay>();
    WatchEndSignals([relay](int signal) { relay->Deliver(signal); });

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvex"));
    QApplication::setApplicationVersion(QString::fromLatin1(ProgramVersion()));
    QApplication::setDesktopFileName(QStringLiteral("korvex"));
    CVelderDlg window;
    relay->Attach(&window);
    // Without any recorder the window has nothing to offer: its start-up told why.
    if (window.Initialize(commandLine) && relay->Received() == 0) {
        window.exec();
    }
    relay->Detach();
    return relay->Received() == 0 ? 0 : 128 + relay->Received();
}
