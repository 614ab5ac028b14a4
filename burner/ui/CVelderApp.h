#pragma once

#include "burner/app/CommandLine.h"

// Start-up of the window program: the window, driven by the command line, until it closes.
// The exit status is 0 whatever happened in the window.
class CVelderApp
{
public:
    static int Run(int argc, char** argv, const SCommandLine& commandLine);
};
