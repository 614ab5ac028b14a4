/*
 * Checks the .irp project writer: FileTimeFromUnix, Utf16FromBytes and EscapeXml on their own,
 * then WriteIrpProject run through the CIrpProject fixture with a COutputTest host and source and
 * output folders. The project is written as UTF-16 little-endian, so ProjectText turns it back
 * into UTF-8 before each expected document or fragment is compared. SetModified pins file times so
 * the FileTime values can be spelled out exactly. Further tests cover the disc-size flag and
 * file-system code, escaping and size, missing sources, and each refusal, after all of which the
 * output folder must be empty.
 */
#include "platform/common/CProcess.h"
#include "spanner/output/WriteIrpProject.h"

#include "OutputTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The project's text as UTF-8, for comparing.
std::string ProjectText(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    std::string text;
    // Bytes are read as little-endian 16-bit units, so a trailing odd byte is dropped. Each unit
    // becomes one, two or three UTF-8 bytes on its own, and surrogate pairs are not joined. The
    // leading unit 0xFEFF takes the three-byte path and gives EF BB BF, which is why the expected
    // project text starts with those bytes.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned unit =
            static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (unit < 0x80) {
            text += static_cast<char>(unit);
        } else if (unit < 0x800) {
            text += static_cast<char>(0xc0 | unit >> 6);
            text += static_cast<char>(0x80 | (unit & 0x3f));
        } else {
            text += static_cast<char>(0xe0 | unit >> 12);
            text += static_cast<char>(0x80 | ((unit >> 6) & 0x3f));
            text += static_cast<char>(0x80 | (unit & 0x3f));
        }
    }
    return text;
}

void SetModified(const std::string& path, int64_t seconds, int64_t nanoseconds)
{
    // Access and modification time both get the same instant. utimensat takes the pair in that
    // order, and flags 0 follows symlinks.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(IrpText, FileTimeCountsHundredNanosecondsSince1601)
{
    // The Unix epoch maps to 116444736000000000. One second adds 10,000,000 units, and 999
    // nanoseconds add 9 because anything under 100 ns is dropped.
    EXPECT_EQ(FileTimeFromUnix(0, 0), 116444736000000000);
    EXPECT_EQ(FileTimeFromUnix(1, 999), 116444736010000009);
}

TEST(IrpText, Utf16KeepsEveryName)
{
    // Two- and three-byte UTF-8 sequences each become one unit, while a four-byte sequence becomes
    // a surrogate pair.
    EXPECT_EQ(Utf16FromBytes("a\xc3\xa9\xe6\x97\xa5"), std::u16string(u"a\u00e9\u65e5"));
    EXPECT_EQ(Utf16FromBytes("\xf0\x9f\x93\x80"), std::u16string(u"\U0001F4C0"));
    // Bytes that are not UTF-8 keep their value as lone surrogates.
    EXPECT_EQ(Utf16FromBytes("x\xff\xc3"), (std::u16string{u'x', 0xdcff, 0xdcc3}));
    // The apostrophe passes through as is, while &, <, > and the double quote become entities.
    EXPECT_EQ(EscapeXml("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d'");
}

class CIrpProject : public COutputTest
{
protected:
    CIrpProject()
    {
        // The writer looks for its stub.irp template in data.path. The refusal test removes and
        // rewrites that copy to reach each error.
        InstallData();
        host.choices = OutputChoices{false, true, false, true, false, false, false};
        projectFile = out.path + "/Disk_00.irp";
    }

    // WriteIrpProject reports through its last argument whether every source was found. That value
    // is kept in allFound even when the write fails, so tests can check it beside the return
    // value.
    bool Write(const DiskLayout& layout)
    {
        bool found = false;
        const bool ok =
            WriteIrpProject(host, host.GetSettings(), tools, layout, projectFile, found);
        allFound = found;
        return ok;
    }

    std::string projectFile;
    bool allFound = false;
};

TEST_F(CIrpProject, LaysOutTemplateValuesAndOneElementPerEntry)
{
    const std::string a = src.File("Docs/a.txt", 5);
    const std::string folder = src.Folder("Docs/empty");
    const std::string note = out.path + "/Disk_00.txt";
    WriteFile(note, "note");
    // 1700000000 s and 123456789 ns give 116444736000000000 + 17000000000000000 + 1234567 =
    // 133444736001234567, with the last two nanosecond digits dropped. The folder's 86400 s gives
    // 116445600000000000.
    SetModified(a, 1700000000, 123456789);
    SetModified(note, 0, 0);
    SetModified(folder, 86400, 0);
    DiskLayout layout;
    layout.entries = {{a, "Docs/a.txt"}, {folder, "Docs/empty"}, {note, "Disk_00.txt"}};
    ASSERT_TRUE(Write(layout));
    EXPECT_TRUE(allFound);
    // Elements are numbered File0, File1 and so on in layout order. A folder gets flags 1 and size
    // 0, and a file gets flags 0 and its byte count followed by a space. Path holds the project
    // file's own path.
    EXPECT_EQ(ProjectText(projectFile),
              "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-16\"?><InfraRecorder><Project "
              "version=\"3\" type=\"0\" dvd=\"1\"><Path>" +
                  projectFile +
                  "</Path><FileSystem>3</FileSystem><Data>\r\n"
                  "\n<File0 flags=\"0\">\n\t<InternalName>/Docs/a.txt</InternalName>\n"
                  "\t<FullPath>" +
                  a +
                  "</FullPath>\n"
                  "<FileTime>133444736001234567</FileTime><FileSize>5 </FileSize></File0>\n"
                  "\n<File1 flags=\"1\">\n\t<InternalName>/Docs/empty</InternalName>\n"
                  "\t<FullPath>" +
                  folder +
                  "</FullPath>\n"
                  "<FileTime>116445600000000000</FileTime><FileSize>0 </FileSize></File1>\n"
                  "\n<File2 flags=\"0\">\n\t<InternalName>/Disk_00.txt</InternalName>\n"
                  "\t<FullPath>" +
                  note +
                  "</FullPath>\n"
                  "<FileTime>116444736000000000</FileTime><FileSize>4 </FileSize></File2>\n"
                  "\n</Data></Project></InfraRecorder>");
    EXPECT_EQ(host.status, "Wrote " + projectFile + " to hard drive");
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(out.Names(),
              (std::vector<std::string>{"Disk_00.irp", "Disk_00.txt"})); // no temporary file
}

struct FlagCase
{
    const char* name;
    const char* diskSize;
    bool udf;
    bool joliet;
    const char* values; // the disc-size flag, then the file-system code
};

class CIrpProjectFlags : public CIrpProject, public ::testing::WithParamInterface<FlagCase>
{
};

TEST_P(CIrpProjectFlags, DiskSizeFlagAndFileSystemCode)
{
    host.diskSize = GetParam().diskSize;
    host.choices.useUdf = GetParam().udf;
    host.choices.useJoliet = GetParam().joliet;
    DiskLayout layout;
    layout.entries = {{src.File("a", 1), "a"}};
    ASSERT_TRUE(Write(layout));
    const std::string text = ProjectText(projectFile);
    // One character is taken after dvd=" (5 characters long) and one after <FileSystem> (12
    // characters long), so both codes must be single digits.
    const std::string values =
        text.substr(text.find("dvd=\"") + 5, 1) + text.substr(text.find("<FileSystem>") + 12, 1);
    EXPECT_EQ(values, GetParam().values);
}

// The flag is 0 at 700 and 1 at 701. The file-system code is 3 with UDF, and 0 with Joliet alone
// or with no format.
INSTANTIATE_TEST_SUITE_P(Settings, CIrpProjectFlags,
                         ::testing::Values(FlagCase{"Cd700Udf", "700", true, false, "03"},
                                           FlagCase{"Over700Joliet", "701", false, true, "10"},
                                           FlagCase{"DvdNoFormat", "4481", false, false, "10"}),
                         [](const auto& testParam) { return std::string(testParam.param.name); });

TEST_F(CIrpProject, NamesAreEscapedAndTheDocumentIsWellFormed)
{
    const std::string odd = src.File("R&D <draft> \"v2\".txt", 3);
    // 5000000000 is beyond what 32 bits hold, so the FileSize check below fails if the writer
    // narrows the size.
    const std::string big = src.File("big.bin", 5000000000);
    DiskLayout layout;
    layout.entries = {{odd, "R&D <draft> \"v2\".txt"},
                      {big, "big.bin"},
                      {src.File("caf\xc3\xa9.txt", 1), "caf\xc3\xa9.txt"}};
    ASSERT_TRUE(Write(layout));
    const std::string text = ProjectText(projectFile);
    EXPECT_NE(text.find("<InternalName>/R&amp;D &lt;draft&gt; &quot;v2&quot;.txt</InternalName>"),
              std::string::npos);
    EXPECT_NE(text.find("<FileSize>5000000000 </FileSize>"), std::string::npos);
    std::string output;
    std::string error;
    // minidom's parse fails on malformed XML, and the printed FullPath count shows that all three
    // entries made it in.
    EXPECT_TRUE(RunProgram("python3",
                           {"python3", "-c",
                            "import sys, xml.dom.minidom as m; d = m.parse(sys.argv[1]); "
                            "print(len(d.getElementsByTagName('FullPath')))",
                            projectFile},
                           output, error))
        << error << output;
    EXPECT_EQ(output, "3\n");
}

TEST_F(CIrpProject, MissingSourceIsNamedAndItsElementStillWritten)
{
    DiskLayout layout;
    // gone.txt is never created, so only the first source is missing.
    layout.entries = {{src.path + "/gone.txt", "gone.txt"}, {src.File("b", 2), "b"}};
    ASSERT_TRUE(Write(layout));
    EXPECT_FALSE(allFound);
    EXPECT_EQ(host.messages, std::vector<std::string>{"Could not find file, suspect charmap "
                                                      "issue\n" +
                                                      src.path + "/gone.txt"});
    const std::string text = ProjectText(projectFile);
    // The missing entry still gets its element with flags 0, and numbering runs on to File1, which
    // is the last before </Data>.
    EXPECT_NE(text.find("<File0 flags=\"0\">\n\t<InternalName>/gone.txt</InternalName>"),
              std::string::npos);
    EXPECT_NE(text.find("</File1>\n\n</Data>"), std::string::npos);
}

TEST_F(CIrpProject, RefusalsAndMissingFilesLeaveNoProject)
{
    DiskLayout layout;
    layout.entries = {{src.File("a", 1), "a"}};

    host.choices.useIso1999 = true;
    EXPECT_FALSE(Write(layout));
    EXPECT_EQ(host.messages,
              std::vector<std::string>{"InfraRecord does not support ISO1999 format yet"});
    host.choices.useIso1999 = false;

    host.messages.clear();
    std::filesystem::remove(data.path + "/stub.irp");
    EXPECT_FALSE(Write(layout));
    EXPECT_EQ(host.messages,
              std::vector<std::string>{"Error opening file stub.irp!\n\nMake sure this file is in "
                                       "the same folder as mavrel.\nNote: CWD is " +
                                       data.path + "\n(looked for in " + data.path + ")"});

    host.messages.clear();
    // This template is a single UTF-16 line, '<' then LF. The writer rejects it with a message
    // naming stub.irp.
    WriteFile(data.path + "/stub.irp", std::string("<\0\n\0", 4)); // one line only
    EXPECT_FALSE(Write(layout));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find("stub.irp"), std::string::npos);

    // The same template saved with LF line ends: stepping back two code units would eat the
    // last character before each value and leave a broken project.
    host.messages.clear();
    std::string lfOnly = ReadFile(std::string(DATA_FOLDER) + "/stub.irp");
    // Each CR unit, the two bytes before its LF, is erased. The search then restarts at the same
    // offset, where the LF now sits and no longer matches.
    for (size_t at = lfOnly.find(std::string("\r\0\n\0", 4)); at != std::string::npos;
         at = lfOnly.find(std::string("\r\0\n\0", 4), at)) {
        lfOnly.erase(at, 2);
    }
    WriteFile(data.path + "/stub.irp", lfOnly);
    EXPECT_FALSE(Write(layout));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find("CR LF"), std::string::npos);

    host.messages.clear();
    std::filesystem::copy_file(std::string(DATA_FOLDER) + "/stub.irp", data.path + "/stub.irp",
                               std::filesystem::copy_options::overwrite_existing);
    projectFile = out.path + "/missing/Disk_00.irp";
    EXPECT_FALSE(Write(layout));
    EXPECT_EQ(host.messages,
              std::vector<std::string>{"Error creating project file:\n" + projectFile +
                                       "\nMake sure you have permission to write "
                                       "to that directory!"});
    // None of the refusals above, including the one for the missing target folder, left anything
    // in the output folder.
    EXPECT_TRUE(std::filesystem::is_empty(out.path));
}

} // namespace
