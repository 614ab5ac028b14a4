#pragma once

#include <functional>
#include <string>
#include <vector>

class ISpannerHost;

// Where the writing finds the programs it starts.
struct OutputTools
{
    // The data scripts and stub.irp, no closing '/': beside the program, or where it is installed.
    std::string dataFolder;
    // Where the data was looked for, for messages about a missing file; empty: dataFolder alone.
    std::string dataLookedIn;
    // korvex is looked for here first, then on PATH.
    std::string burnerFolder;
    // Batch mode: arguments put before and after the burner's own (--batch, --recorder ID).
    std::vector<std::string> burnerLeadingArgs;
    std::vector<std::string> burnerTrailingArgs;
};

// Tools as the running program has them: the data beside the program or in its installed data
// folder, korvex beside the program.
OutputTools DefaultOutputTools();

// Where the data files were looked for: tools.dataLookedIn, else tools.dataFolder.
std::string DataLookedIn(const OutputTools& tools);

// Runs the data script `script` from tools.dataFolder with `args` and waits for it through the
// host; `watch` sees the output so far at each look while it runs. False when it did not start
// or did not succeed; `details` then holds its output and how it ended, or why it did not start.
bool RunDataScript(ISpannerHost& host, const OutputTools& tools, const std::string& script,
                   const std::vector<std::string>& args, std::string& details,
                   const std::function<void(const std::string& output)>& watch = {});
