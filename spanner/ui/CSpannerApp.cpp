#include "spanner/ui/CSpannerApp.h"

#include "platform/common/ProgramPath.h"
#include "platform/common/ProgramVersion.h"
#include "spanner/settings/SpannerSettings.h"
#include "spanner/ui/CSpannerDlg.h"
#include "spanner/ui/SpannerIcon.h"

#include <QApplication>

#include <cstdio>
#include <unistd.h>

int CSpannerApp::Run(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mavrel"));
    QApplication::setApplicationVersion(QString::fromLatin1(ProgramVersion()));
    QApplication::setDesktopFileName(QStringLiteral("mavrel"));
    QApplication::setWindowIcon(SpannerIcon());

    // A profile named relative to where the user started stays that file after the move.
    const std::string profilePath = AbsolutePath(SpannerProfilePath());
    if (chdir(ProgramDirectory().c_str()) != 0) {
        std::perror("mavrel: cannot change to the program's folder");
    }
    CSpannerDlg window(profilePath);
    window.exec();
    return 0;
}
