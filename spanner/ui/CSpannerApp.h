#pragma once

#include <string>
#include <vector>

// Start-up of the window program: the settings profile, the program's folder as the working
// directory (the data scripts live there), then the main window until it closes. PATHs on the
// command line (a file manager's "Open with", the menu entry's %F) are dropped on it at once.
class CSpannerApp
{
public:
    static int Run(int argc, char** argv);

    // The PATHs among the arguments left once the toolkit took its own: every word that is not
    // an option, and every word after "--"; made absolute while the working directory is the
    // user's.
    static std::vector<std::string> PathArguments(const std::vector<std::string>& args);
};
