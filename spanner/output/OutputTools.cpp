/*
 * Locates the running program's data and burner folders and runs helper scripts from the data
 * folder. DefaultOutputTools derives every field from ProgramDirectory. RunDataScript starts a
 * script with its output captured and waits through the host's loop, feeding each look at the
 * output to an optional watcher. On failure it reports the output together with how the script
 * ended.
 */
#include "spanner/output/OutputTools.h"

#include "platform/common/CProcess.h"
#include "platform/common/DataFolder.h"
#include "platform/common/ProgramPath.h"
#include "spanner/host/ISpannerHost.h"

OutputTools DefaultOutputTools()
{
    const std::string programFolder = ProgramDirectory();
    OutputTools tools;
    tools.dataFolder = FindDataFolder(programFolder);
    tools.dataLookedIn = DescribeDataSearch(programFolder);
    tools.burnerFolder = programFolder;
    return tools;
}

std::string DataLookedIn(const OutputTools& tools)
{
    return tools.dataLookedIn.empty() ? tools.dataFolder : tools.dataLookedIn;
}

bool RunDataScript(ISpannerHost& host, const OutputTools& tools, const std::string& script,
                   const std::vector<std::string>& args, std::string& details,
                   const std::function<void(const std::string& output)>& watch)
{
    // dataFolder has no closing '/', so one is added; argv[0] is just the script name.
    const std::string path = tools.dataFolder + "/" + script;
    std::vector<std::string> argv{script};
    argv.insert(argv.end(), args.begin(), args.end());
    CProcess process;
    std::string error;
    if (!process.Start(path, argv, CProcess::OutputMode::kCapture, error)) {
        details = "Cannot start " + path + ": " + error + "\n(" + script + " was looked for in " +
                  DataLookedIn(tools) + ")";
        return false;
    }
    // watch also runs on the look that finds the script ended, so it sees the final output.
    host.WaitUntil([&] {
        const bool running = process.IsRunning(std::chrono::milliseconds(10));
        if (watch) {
            watch(process.Output());
        }
        return !running;
    });
    details = process.Output();
    if (process.Succeeded()) {
        return true;
    }
    // Puts the end description on a line of its own.
    if (!details.empty() && details.back() != '\n') {
        details += '\n';
    }
    details += script + " " + process.DescribeEnd();
    return false;
}
