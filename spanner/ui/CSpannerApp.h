#pragma once

// Start-up of the window program: the settings profile, the program's folder as the working
// directory (the data scripts live there), then the main window until it closes.
class CSpannerApp
{
public:
    static int Run(int argc, char** argv);
};
