#include "spanner/ui/CSpannerApp.h"

#include "platform/common/ProgramPath.h"
#include "platform/common/ProgramVersion.h"
#include "spanner/settings/SpannerSettings.h"
#include "spanner/ui/CSpannerDlg.h"
#include "spanner/ui/SpannerIcon.h"
#include "spanner/ui/SpannerWidgets.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

int CSpannerApp::Run(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mavrel"));
    QApplication::setApplicationVersion(QString::fromLatin1(ProgramVersion()));
    QApplication::setDesktopFileName(QStringLiteral("mavrel"));
    QApplication::setWindowIcon(SpannerIcon());

    // The toolkit has taken its own options out of argv by now.
    const std::vector<std::string> paths =
        PathArguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    // A profile named relative to where the user started stays that file after the move.
    const std::string profilePath = AbsolutePath(SpannerProfilePath());
    if (chdir(ProgramDirectory().c_str()) != 0) {
        std::perror("mavrel: cannot change to the program's folder");
    }
    CSpannerDlg window(profilePath);
    if (!paths.empty()) {
        // Once the window shows, so the scan's progress shows in it.
        QTimer::singleShot(0, &window, [&window, &paths] {
            window.AddDroppedPaths(DroppedUris{paths, {}});
        });
    }
    window.exec();
    return 0;
}

std::vector<std::string> CSpannerApp::PathArguments(const std::vector<std::string>& args)
{
    std::vector<std::string> paths;
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (optionsEnded || (!arg.empty() && arg[0] != '-')) {
            paths.push_back(AbsolutePath(arg));
        }
    }
    return paths;
}
