/*
 * Checks how the data folder and the manual are found. FindDataFolder prefers the program's own
 * folder when it holds one of the recognized data files, and otherwise uses prefix/share/mavrel.
 * When neither folder holds data, the program's folder is still returned so that messages can name
 * it. RunsInstalled reports whether the shared folder was the one chosen. FindDocFile searches the
 * same way, beside the program first and then prefix/share/doc/mavrel.
 */
#include "platform/common/DataFolder.h"
#include "tests/support/CTempFolder.h"

#include <gtest/gtest.h>

namespace {

// One directory layout: the files to create, the folder that should be found and whether that
// counts as installed.
struct LayoutCase
{
    const char* name;
    std::vector<const char*> files; // relative to the temp folder; the program is in prefix/bin
    const char* expectedData;       // relative to the temp folder
    bool installed;
};

} // namespace

TEST(DataFolder, BesideTheProgramFirstThenTheInstalledFolder)
{
    // The data files named here are stub.irp, burnISO.sh, burnIRP.sh and writeiso_ scripts;
    // notes.txt shows that other names are ignored.
    const LayoutCase cases[] = {
        {"build tree or portable copy",
         {"prefix/bin/stub.irp", "prefix/bin/burnISO.sh"},
         "prefix/bin",
         false},
        {"installed",
         {"prefix/share/mavrel/stub.irp", "prefix/share/mavrel/writeiso_1999.sh"},
         "prefix/share/mavrel",
         true},
        {"a copy beside wins over the installed one",
         {"prefix/bin/burnIRP.sh", "prefix/share/mavrel/burnIRP.sh"},
         "prefix/bin",
         false},
        {"a file of another name is not the data",
         {"prefix/bin/notes.txt", "prefix/share/mavrel/writeiso_joliet.sh"},
         "prefix/share/mavrel",
         true},
        {"nowhere: the program's folder, for the messages",
         {"prefix/bin/korvex"},
         "prefix/bin",
         false},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh temp folder, so files from one layout cannot decide another.
        CTempFolder root;
        root.Folder("prefix/bin");
        for (const char* file : c.files) {
            root.File(file, 1);
        }
        // The program's folder is passed, not the executable; the shared folder is found one level
        // up from bin.
        const std::string program = root.Path("prefix/bin");
        EXPECT_EQ(FindDataFolder(program), root.Path(c.expectedData));
        EXPECT_EQ(RunsInstalled(program), c.installed);
    }
}

TEST(DataFolder, AFolderNamedLikeADataFileIsNotTheData)
{
    CTempFolder root;
    // A folder that carries a data file's name beside the program does not count, so the installed
    // copy is chosen.
    root.Folder("prefix/bin/stub.irp");
    root.File("prefix/share/mavrel/stub.irp", 1);
    EXPECT_EQ(FindDataFolder(root.Path("prefix/bin")), root.Path("prefix/share/mavrel"));
}

TEST(DataFolder, MessagesNameBothPlaces)
{
    // Both candidates come from the program folder alone, by replacing bin with share/mavrel;
    // nothing on disk is read.
    EXPECT_EQ(DescribeDataSearch("/opt/mavrel/bin"), "/opt/mavrel/bin or /opt/mavrel/share/mavrel");
    EXPECT_EQ(DataFolderCandidates("/usr/bin"),
              (std::vector<std::string>{"/usr/bin", "/usr/share/mavrel"}));
}

TEST(DataFolder, TheManualBesideThenInTheDocFolder)
{
    CTempFolder root;
    const std::string program = root.Folder("prefix/bin");
    // With no manual anywhere, the path beside the program is returned so a message can name it.
    EXPECT_EQ(FindDocFile(program, "manual.html"), program + "/manual.html"); // neither

    root.File("prefix/share/doc/mavrel/manual.html", 1);
    EXPECT_EQ(FindDocFile(program, "manual.html"),
              root.Path("prefix/share/doc/mavrel/manual.html"));

    // Once a copy exists beside the program, it wins over the one in the doc folder.
    root.File("prefix/bin/manual.html", 1);
    EXPECT_EQ(FindDocFile(program, "manual.html"), program + "/manual.html");
}
