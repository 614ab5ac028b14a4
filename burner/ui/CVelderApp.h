#pragma once

#include "burner/session/CommandLine.h"

// Start-up of the window program: the window, driven by the command line, until it closes.
// The exit status is 0 whatever happened in the window; when SIGINT, SIGTERM or SIGHUP ended
// it (a running burn cancelled first), 128 and the signal's number.
class CVelderApp
{
public:
    static int Run(int argc, char** argv, const SCommandLine& commandLine);
};
