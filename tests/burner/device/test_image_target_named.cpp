// A write refused because its image file exists names that file.
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

TEST(ImageTarget, ExistingFileIsNamed)
{
    CTempFolder temp;
    WriteFile(temp / "a.txt", "alpha");
    WriteFile(temp / "list.burn", "a.txt>" + (temp / "a.txt") + "\n");
    // An image file already at the target path, with content the burn must leave untouched.
    WriteFile(temp / "taken.iso", "keep me");
    // The recorder id's part after "image:CD-R:" names the image file to write.
    const SRunResult run = RunProgram({KORVEX_PATH, "--batch", "--file", temp / "list.burn",
                                       "--recorder", "image:CD-R:" + (temp / "taken.iso")});
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    // The message must lead with the full image path.
    EXPECT_NE(run.errors.find(temp / "taken.iso" + ": The image file exists already"),
              std::string::npos)
        << run.errors;
    // Unchanged content shows the refusal came before any write.
    EXPECT_EQ(ReadFile(temp / "taken.iso"), "keep me");
}
