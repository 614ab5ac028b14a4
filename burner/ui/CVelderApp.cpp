#include "burner/ui/CVelderApp.h"

#include "burner/ui/CVelderDlg.h"

#include <QApplication>

int CVelderApp::Run(int argc, char** argv, const SCommandLine& commandLine)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvex"));
    QApplication::setDesktopFileName(QStringLiteral("korvex"));
    CVelderDlg window;
    // Without any recorder the window has nothing to offer: its start-up told why.
    if (window.Initialize(commandLine)) {
        window.exec();
    }
    return 0;
}
