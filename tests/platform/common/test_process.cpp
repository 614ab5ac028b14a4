#include "platform/common/CProcess.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

#include <ostream>

namespace {

struct EndCase
{
    const char* name;
    const char* script;
    bool success;
    int exitStatus;
    const char* description;
};

// Keeps the case's name, not a dump of its bytes, in test listings.
void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.name;
}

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
    EXPECT_EQ(process.ExitStatus(), GetParam().exitStatus);
    EXPECT_EQ(process.DescribeEnd().rfind(GetParam().description, 0), 0u) << process.DescribeEnd();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CProcessEnd,
    ::testing::Values(EndCase{"Exit0", "exit 0", true, 0, "exited with status 0"},
                      EndCase{"Exit1", "exit 1", false, 1, "exited with status 1"},
                      EndCase{"Exit255", "exit 255", false, 255, "exited with status 255"},
                      EndCase{"Kill", "kill -9 $$", false, -1, "was ended by signal 9"},
                      EndCase{"Term", "kill -TERM $$", false, -1, "was ended by signal 15"}),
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
    // `cat` would wait for a key forever if standard input were a terminal. Whatever else the
    // shell says may stand around the two marked lines.
    ASSERT_TRUE(RunProgram(
        "/bin/sh", {"sh", "-c", "echo \"input:[$(/bin/cat 2>/dev/null)]\"; echo error:oops >&2"},
        output, error));
    EXPECT_NE(output.find("input:[]\n"), std::string::npos) << output;
    EXPECT_NE(output.find("error:oops\n"), std::string::npos) << output;
}

TEST(CProcess, OutputAndErrorsCanGoToTheCallersOwnDescriptors)
{
    FILE* output = std::tmpfile();
    FILE* errors = std::tmpfile();
    ASSERT_TRUE(output && errors);
    CProcess process;
    std::string error;
    ASSERT_TRUE(process.StartWithOutputTo("/bin/sh", {"sh", "-c", "echo out; echo err >&2; exit 3"},
                                          fileno(output), fileno(errors), error))
        << error;
    process.Wait();
    EXPECT_EQ(process.ExitStatus(), 3);
    EXPECT_TRUE(process.Output().empty());
    char buffer[16] = {};
    std::rewind(output);
    EXPECT_STREQ(std::fgets(buffer, sizeof buffer, output), "out\n");
    std::rewind(errors);
    EXPECT_STREQ(std::fgets(buffer, sizeof buffer, errors), "err\n");
    std::fclose(output);
    std::fclose(errors);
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
