#pragma once

#include <functional>
#include <string>
#include <vector>

class ISpannerHost;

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

// Runs the data script `script` from tools.dataFolder with `args` and waits for it through the
// host; `watch` sees the output so far at each look while it runs. False when it did not start
// or did not succeed; `details` then holds its output and how it ended, or why it did not start.
bool RunDataScript(ISpannerHost& host, const OutputTools& tools, const std::string& script,
                   const std::vector<std::string>& args, std::string& details,
                   const std::function<void(const std::string& output)>& watch = {});
