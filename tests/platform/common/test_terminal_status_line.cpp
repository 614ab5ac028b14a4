#include "platform/common/CTerminalStatusLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// A file that is not a terminal (80 columns) and what was written to it.
class CWritten
{
public:
    CWritten() : file(std::tmpfile()) {}
    ~CWritten() { std::fclose(file); }
    CWritten(const CWritten&) = delete;
    CWritten& operator=(const CWritten&) = delete;

    std::string Text() const
    {
        std::fflush(file);
        std::rewind(file);
        std::string text;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
            text += static_cast<char>(c);
        }
        return text;
    }

    std::FILE* file;
};

TEST(TerminalLine, FitsTheLineAndDrawsTheBarOnlyWhereThereIsRoom)
{
    CWritten out;
    ASSERT_EQ(TerminalColumns(out.file), 80u);
    // 79 columns are used: the bar needs more than `barFrom` of them.
    EXPECT_EQ(PaintedStatusLine(out.file, "Writing", -1, 40), "\r\x1b[KWriting");
    EXPECT_EQ(PaintedStatusLine(out.file, "Writing", 0.5, 40),
              "\r\x1b[K[##########          ] Writing");
    EXPECT_EQ(PaintedStatusLine(out.file, "Writing", 1.7, 78),
              "\r\x1b[K[####################] Writing");
    EXPECT_EQ(PaintedStatusLine(out.file, "Writing", 0.5, 79), "\r\x1b[KWriting");

    // Cut by characters, never inside one.
    const std::string wide = std::string(78, 'x') + "\xc3\xa9\xc3\xa9";
    EXPECT_EQ(PaintedStatusLine(out.file, wide, -1, 40),
              "\r\x1b[K" + std::string(78, 'x') + "\xc3\xa9");
    EXPECT_EQ(FitColumns("a\xe2\x82\xac"
                         "b",
                         2),
              "a\xe2\x82\xac");
    EXPECT_EQ(FitColumns("ab", 0), "");
}

TEST(TerminalStatusLine, OffATerminalEachStepShowsItsLastText)
{
    CWritten out;
    {
        CTerminalStatusLine line(out.file, false, "korvex");
        line.Set("Adding", "Adding \"a\"");
        line.Set("Adding", "Adding \"b\x1b[2J\"");
        line.Set("writing", "Burn progress: 50%", 0.5);
        line.Message("Left out:\n/a\r\n\n/b \xc2\x9b\x07");
        line.Set("writing", "Burn progress: 100%", 1);
        line.Finish();
        line.Finish();
    }
    // A message is one line; no control character, C1 ones too, reaches the terminal raw.
    EXPECT_EQ(out.Text(), "Adding \"b\\e[2J\"\n"
                          "Burn progress: 50%\n"
                          "korvex: Left out: /a /b \\u009b\\x07\n"
                          "Burn progress: 100%\n");
}

} // namespace
