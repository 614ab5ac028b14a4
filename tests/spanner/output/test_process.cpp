#include "platform/common/CProcess.h"

#include <csignal>
#include <gtest/gtest.h>

namespace {

struct EndCase
{
    const char* name;
    const char* script;
    bool success;
    const char* description;
};

class CProcessEnd : public ::testing::TestWithParam<EndCase>
{
};

// Only a normal exit with status 0 is success.
TEST_P(CProcessEnd, OnlyExitZeroSucceeds)
{
    CProcess process;
    std::string error;
    ASSERT_TRUE(process.Start("/bin/sh", {"sh", "-c", GetParam().script},
                              CProcess::OutputMode::kCapture, error))
        << error;
    process.Wait();
    EXPECT_EQ(process.Succeeded(), GetParam().success);
    EXPECT_EQ(process.DescribeEnd().rfind(GetParam().description, 0), 0u) << process.DescribeEnd();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CProcessEnd,
    ::testing::Values(EndCase{"Exit0", "exit 0", true, "exited with status 0"},
                      EndCase{"Exit1", "exit 1", false, "exited with status 1"},
                      EndCase{"Exit255", "exit 255", false, "exited with status 255"},
                      EndCase{"Kill", "kill -9 $$", false, "was ended by signal 9"},
                      EndCase{"Term", "kill -TERM $$", false, "was ended by signal 15"}),
    [](const auto& testParam) { return std::string(testParam.param.name); });

TEST(CProcess, ArgumentsPassUnchangedAndOutputIsKept)
{
    // Shell syntax in an argument is only text: it reaches the program as it stands.
    const std::vector<std::string> odd{"$(touch pwned)", "\"; rm -rf x; \"", "a b", "-n", ""};
    std::vector<std::string> args{"printf", "[%s]\\n"};
    args.insert(args.end(), odd.begin(), odd.end());
    std::string output;
    std::string error;
    ASSERT_TRUE(RunProgram("printf", args, output, error)) << error;
    EXPECT_EQ(output, "[$(touch pwned)]\n[\"; rm -rf x; \"]\n[a b]\n[-n]\n[]\n");
}

TEST(CProcess, StandardErrorIsKeptAndInputIsEmpty)
{
    std::string output;
    std::string error;
    // `cat` would wait for a key forever if standard input were a terminal.
    ASSERT_TRUE(RunProgram("/bin/sh", {"sh", "-c", "cat; echo oops >&2"}, output, error));
    EXPECT_EQ(output, "oops\n");
}

TEST(CProcess, MissingProgramDoesNotStart)
{
    CProcess process;
    std::string error;
    EXPECT_FALSE(
        process.Start("/nonexistent/program", {"program"}, CProcess::OutputMode::kCapture, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(
        process.Start("no-such-program-anywhere", {"x"}, CProcess::OutputMode::kInherit, error));
    EXPECT_FALSE(process.Succeeded());
}

TEST(CProcess, LongOutputNeverStallsTheChild)
{
    std::string output;
    std::string error;
    // Far more than a pipe holds; only the tail is kept.
    ASSERT_TRUE(RunProgram(
        "/bin/sh", {"sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' x; echo END"}, output, error))
        << error;
    EXPECT_EQ(output.size(), CProcess::kKeptOutputBytes);
    EXPECT_EQ(output.substr(output.size() - 4), "END\n");
}

} // namespace

namespace {

TEST(CProcess, ChildStartsWithDefaultSignalHandling)
{
    // A signal we ignore must still end the child: a burning script has to stay stoppable.
    const auto previous = std::signal(SIGTERM, SIG_IGN);
    CProcess process;
    std::string error;
    ASSERT_TRUE(process.Start("/bin/sh", {"sh", "-c", "kill -TERM $$; exit 0"},
                              CProcess::OutputMode::kCapture, error));
    process.Wait();
    std::signal(SIGTERM, previous);
    EXPECT_FALSE(process.Succeeded());
    EXPECT_EQ(process.DescribeEnd().rfind("was ended by signal 15", 0), 0u);
}

} // namespace
