/*
 * Tests WriteWholeFile and the cleanup on signals. WriteWholeFile replaces a regular file while
 * keeping its mode and leaves no temporary name behind. It does not follow links that another user
 * has placed at its temporary names in a sticky shared folder. A pipe, or a link to one, is
 * written into directly rather than replaced. CTempCleanup objects remove their file or folder
 * when SIGINT, SIGTERM or SIGHUP arrives, unless Forget was called. A half-written COutputFile is
 * removed by the signal as well.
 */
#include "platform/common/FileWrite.h"
#include "platform/common/TempCleanup.h"

#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProgram.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Makes a link as another user would in a shared folder (as root: as nobody, through setpriv).
void PlantLink(const std::string& target, const std::string& link)
{
    std::vector<std::string> argv{"ln", "-s", target, link};
    // Under root the link is made as nobody, so it belongs to another user, as in a real shared
    // folder.
    if (geteuid() == 0) {
        argv.insert(argv.begin(),
                    {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    }
    const SRunResult result = RunProgram(argv);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
}

TEST(WholeFile, LinksPlantedAtTemporaryNamesAreNeverFollowed)
{
    // Without setpriv, root would own the link itself, and the case would not be tested.
    if (geteuid() == 0 && !HaveProgram("setpriv")) {
        GTEST_SKIP() << "running as root without setpriv";
    }
    CTempFolder temp;
    const std::string shared = temp.Folder("shared");
    chmod(temp.path.c_str(), 0755);
    // Mode 01777 makes the folder writable by everyone with the sticky bit set, like /tmp.
    chmod(shared.c_str(), 01777);
    const std::string victim = temp.File("victim");
    WriteFile(victim, "precious");
    const std::string target = shared + "/plan.json";
    // A link waits at each of these two names, and both point at the victim file.
    for (const char* name : {"/plan.json.part", "/.plan.json.tmp-AAAAAA"}) {
        PlantLink(victim, shared + name);
    }
    std::string error;
    ASSERT_TRUE(WriteWholeFile(target, "new", error)) << error;
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_EQ(ReadFile(target), "new");
    struct stat info
    {
    };
    // lstat rather than stat, so the target must be a regular file itself and not a link left in
    // place.
    ASSERT_EQ(lstat(target.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(WholeFile, ReplacesARegularFileKeepingItsModeAndLeavesNoTemporaryFile)
{
    CTempFolder temp;
    const std::string target = temp.File("profile.ini");
    WriteFile(target, "old");
    chmod(target.c_str(), 0640);
    std::string error;
    ASSERT_TRUE(WriteWholeFile(target, "new contents", error)) << error;
    EXPECT_EQ(ReadFile(target), "new contents");
    struct stat info
    {
    };
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // 0640 survives because the mode of the old file carries over to the new one.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Only the target is left in the folder, so no temporary name was left behind.
    EXPECT_EQ(temp.Names(), std::vector<std::string>{"profile.ini"});

    // A folder it cannot write to fails with the reason and changes nothing.
    EXPECT_FALSE(WriteWholeFile(temp.path + "/no/such/folder/x", "x", error));
    EXPECT_FALSE(error.empty());
}

TEST(WholeFile, PipeTargetsAreWrittenIntoNotReplaced)
{
    CTempFolder temp;
    const std::string pipe = temp.path + "/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // A link of our own to the pipe counts as the pipe, as /dev/stdout does.
    const std::string link = temp.path + "/stdout";
    ASSERT_EQ(symlink(pipe.c_str(), link.c_str()), 0);
    for (const std::string& target : {pipe, link}) {
        SCOPED_TRACE(target);
        std::string read;
        // Opening a FIFO for writing blocks until a reader opens it, so the reader must run in its
        // own thread.
        std::thread reader([&] { read = ReadFile(pipe); });
        std::string error;
        EXPECT_TRUE(WriteWholeFile(target, "through the pipe", error)) << error;
        reader.join();
        EXPECT_EQ(read, "through the pipe");
        struct stat info
        {
        };
        // The pipe is still a FIFO, so it was written through and never renamed over.
        ASSERT_EQ(stat(pipe.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
    }
    // The link is still there next to the pipe, and no temporary file remains.
    EXPECT_EQ(temp.Names(), (std::vector<std::string>{"pipe", "stdout"}));
}

// Runs `work` in a child that then takes `signal`; true when the child ended by that signal.
bool EndsBySignal(int signal, const std::function<void()>& work)
{
    // The child runs the work and then raises the signal; _exit(0) is reached only if that signal
    // does not end the child.
    const pid_t child = fork();
    if (child == 0) {
        work();
        raise(signal);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The result is true only when the child was ended by the same signal it raised, not by any
    // other way.
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

TEST(TempCleanup, SignalsRemoveRegisteredFilesAndFoldersOnly)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        CTempFolder temp;
        const std::string kept = temp.File("kept");
        EXPECT_TRUE(EndsBySignal(signal, [&] {
            // Left registered on purpose: the signal is what must remove them.
            new CTempCleanup(temp.Folder("work"), CTempCleanup::Kind::kFolder);
            new CTempCleanup(temp.File("work/image.iso", 4096));
            // After Forget, the file must survive the signal; this is "committed" in the expected
            // names.
            CTempCleanup forgotten(temp.File("committed"));
            forgotten.Forget();
            std::string error;
            // plan.json is also missing from the expected names, so an open output file is removed
            // when the signal arrives.
            COutputFile output;
            output.Open(temp.path + "/plan.json", error);
            output.Write("half", error);
        }));
        // The work folder, the image inside it and plan.json are gone; only the two files that
        // were not registered remain.
        EXPECT_EQ(temp.Names(), (std::vector<std::string>{"committed", "kept"}));
    }
}

} // namespace
