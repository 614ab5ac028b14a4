// The discimage front end: exit status, messages and the finished file.
#include "platform/common/CProcess.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

TEST(Discimage, BadArgumentsExitTwo)
{
    CTempFolder temp;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--out", temp / "x.iso"},
        {"--out", temp / "x.iso", "--list", temp / "l.burn", temp.path},
        {"--fs", "iso,hfs", "--out", temp / "x.iso", temp.path},
        {"--media", "LS-120", "--out", temp / "x.iso", temp.path},
        {"--bogus", "--out", temp / "x.iso", temp.path},
        {"--label"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv = {DISCIMAGE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const SRunResult run = RunProgram(argv);
        EXPECT_EQ(run.exitCode, 2) << run.errors;
        EXPECT_NE(run.errors.find("usage:"), std::string::npos);
    }
    EXPECT_NE(access((temp / "x.iso").c_str(), F_OK), 0);
}

TEST(Discimage, FailureExitsOneAndLeavesNoFile)
{
    CTempFolder temp;
    WriteFile(temp / "list.burn", "a.txt>" + (temp / "gone.txt") + "\n");
    const std::vector<std::vector<std::string>> cases = {
        {"--out", temp / "x.iso", temp / "missing-folder"},
        {"--out", temp / "x.iso", "--list", temp / "list.burn"},
        {"--out", temp / "x.iso", "--list", temp / "no-such.burn"},
        {"--out", temp / "x.iso", "--list", "/dev/zero"}, // would be read forever
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv = {DISCIMAGE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const SRunResult run = RunProgram(argv);
        EXPECT_EQ(run.exitCode, 1) << run.errors;
        EXPECT_NE(run.errors.find("discimage: "), std::string::npos);
    }
    EXPECT_NE(access((temp / "x.iso").c_str(), F_OK), 0);
    EXPECT_EQ(temp.Names(), std::vector<std::string>{"list.burn"}); // no temporary file
}

TEST(Discimage, StandardOutputCarriesTheSameImage)
{
    CTempFolder temp;
    MakeDirs(temp / "src");
    WriteFile(temp / "src/file.txt", "content");
    const std::vector<std::string> common = {"--fs", "iso,joliet,udf", "--label", "Same"};
    std::vector<std::string> toFile = {DISCIMAGE_PATH};
    toFile.insert(toFile.end(), common.begin(), common.end());
    toFile.insert(toFile.end(), {"--out", temp / "a.iso", temp / "src"});
    const SRunResult first = RunProgram(toFile);
    ASSERT_EQ(first.exitCode, 0) << first.errors;
    const std::string onDisk = ReadFile(temp / "a.iso");
    EXPECT_NE(first.output.find(std::to_string(onDisk.size()) + " bytes"), std::string::npos)
        << first.output;

    // Times come from the clock; fix them so both runs give the same bytes.
    std::vector<std::string> toStdout = {"env", "SOURCE_DATE_EPOCH=1700000000", DISCIMAGE_PATH};
    toStdout.insert(toStdout.end(), common.begin(), common.end());
    toStdout.insert(toStdout.end(), {"--out", "-", temp / "src"});
    std::vector<std::string> again = toStdout;
    again.back() = temp / "src";
    const SRunResult streamed = RunProgram(toStdout);
    ASSERT_EQ(streamed.exitCode, 0) << streamed.errors;
    EXPECT_EQ(streamed.output.size(), onDisk.size());
    EXPECT_EQ(RunProgram(again).output, streamed.output);
    EXPECT_NE(streamed.errors.find(std::to_string(onDisk.size()) + " bytes"), std::string::npos);
}

TEST(Discimage, MediumTooSmallIsRefused)
{
    CTempFolder temp;
    MakeDirs(temp / "src");
    // 800 MB of holes: costs no disk, does not fit a CD-R.
    const std::string big = temp / "src/big.bin";
    WriteFile(big, "");
    ASSERT_EQ(truncate(big.c_str(), 800ll << 20), 0);
    const SRunResult run =
        RunProgram({DISCIMAGE_PATH, "--media", "CD-R", "--out", temp / "cd.iso", temp / "src"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("larger than the medium"), std::string::npos) << run.errors;
    EXPECT_NE(access((temp / "cd.iso").c_str(), F_OK), 0);
}

// Unreadable files and folders are refused with their name. As root nothing is unreadable,
// so the tool then runs as nobody.
TEST(Discimage, UnreadableItemsAreNamed)
{
    std::vector<std::string> prefix;
    if (geteuid() == 0) {
        if (!HaveProgram("setpriv")) {
            GTEST_SKIP() << "running as root without setpriv";
        }
        prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    CTempFolder temp;
    chmod(temp.path.c_str(), 0755);
    MakeDirs(temp / "src/open");
    WriteFile(temp / "src/open/ok.txt", "fine");
    WriteFile(temp / "src/secret.txt", "hidden");
    chmod((temp / "src/secret.txt").c_str(), 0);
    MakeDirs(temp / "other/locked");
    chmod((temp / "other/locked").c_str(), 0);
    struct SCase
    {
        std::string path;
        std::string named;
    };
    for (const SCase& c : {SCase{temp / "src", "secret.txt"}, SCase{temp / "other", "locked"}}) {
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), {DISCIMAGE_PATH, "--out", "-", c.path});
        const SRunResult run = RunProgram(argv);
        EXPECT_EQ(run.exitCode, 1) << run.errors;
        EXPECT_NE(run.errors.find(c.named), std::string::npos) << run.errors;
        EXPECT_TRUE(run.output.empty());
    }
    chmod((temp / "other/locked").c_str(), 0755);
}

// Reads a pipe in a child of our own, so that a pipe that never gets a writer cannot hang the
// test: the reader is ended after `run`.
std::string ReadPipeWhile(const std::string& pipe, const std::function<void()>& run)
{
    CProcess reader;
    std::string error;
    if (!reader.Start("cat", {"cat", pipe}, CProcess::OutputMode::kCapture, error)) {
        return "cannot start cat: " + error;
    }
    run();
    for (int i = 0; i < 500 && reader.IsRunning(std::chrono::milliseconds(10)); ++i) {
    }
    if (reader.IsRunning()) {
        kill(reader.Pid(), SIGKILL);
    }
    reader.Wait();
    return reader.Output();
}

// A pipe named as the output is written into; replacing it with a file would break whatever
// reads it (and, as root, turn a device node into a file).
TEST(Discimage, PipeOutputIsWrittenIntoNotReplaced)
{
    CTempFolder temp;
    WriteFile(temp / "src/file.txt", "content");
    const std::string pipe = temp / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    SRunResult run;
    const std::string read = ReadPipeWhile(pipe, [&] {
        run = RunProgram({DISCIMAGE_PATH, "--fs", "iso", "--out", pipe, temp / "src"});
    });
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_NE(run.output.find(std::to_string(read.size()) + " bytes"), std::string::npos);
    struct stat info
    {
    };
    ASSERT_EQ(lstat(pipe.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(temp.Names(), (std::vector<std::string>{"pipe", "src"}));
}

// Ended by a signal while it writes, it leaves neither the image nor a temporary file.
TEST(Discimage, SignalsDuringTheWriteLeaveNothing)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        CTempFolder temp;
        const std::string big = temp.File("src/big.bin", 3ll << 30); // holes: cost no disk
        CTempFolder out;
        CProcess process;
        std::string error;
        ASSERT_TRUE(process.Start(DISCIMAGE_PATH,
                                  {"discimage", "--out", out / "x.iso", temp / "src"},
                                  CProcess::OutputMode::kCapture, error))
            << error;
        // Waits until the temporary file has grown, so the signal lands mid-write.
        for (int i = 0; i < 2000; ++i) {
            const std::vector<std::string> names = out.Names();
            struct stat info
            {
            };
            if (!names.empty() && stat((out / names[0]).c_str(), &info) == 0 &&
                info.st_size > (1 << 20)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(out.Names().empty()) << "the write never started";
        kill(process.Pid(), signal);
        process.Wait();
        EXPECT_FALSE(process.Succeeded());
        EXPECT_EQ(out.Names(), std::vector<std::string>{});
    }
}
