#pragma once

#include <string>
#include <vector>

// Where the writing finds the programs it starts.
struct OutputTools
{
    // The data scripts and stub.irp: the working directory (the program's folder), no closing '/'.
    std::string dataFolder;
    // korvex is looked for here first, then on PATH.
    std::string burnerFolder;
    // Batch mode: arguments put before and after the burner's own (--batch, --recorder ID).
    std::vector<std::string> burnerLeadingArgs;
    std::vector<std::string> burnerTrailingArgs;
};

// Tools as the running program has them: scripts in the working directory, korvex beside the
// program.
OutputTools DefaultOutputTools();
