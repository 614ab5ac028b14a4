#include "spanner/mastering/BackEnds.h"
#include "spanner/mastering/GraftList.h"
#include "spanner/mastering/SourceCheck.h"
#include "tests/support/CTempFolder.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

OutputChoices Choose(BackEnd backEnd, bool udf, bool joliet, bool iso1999)
{
    OutputChoices choices;
    choices.useInternal = backEnd == BackEnd::kInternal;
    choices.useIso = backEnd == BackEnd::kIso;
    choices.useIrp = backEnd == BackEnd::kIrp;
    choices.useUdf = udf;
    choices.useJoliet = joliet;
    choices.useIso1999 = iso1999;
    return choices;
}

// The entry a scan would have made of `path` as it stands now.
DiskEntry Scanned(const std::string& path, const std::string& discPath)
{
    struct stat info
    {
    };
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return DiskEntry{path, discPath, info.st_size,
                     int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec, false};
}

} // namespace

// Each back end measures its disks in the format it writes them in, and the format names the
// one script or builder that makes it.
TEST(Mastering, EachBackEndMeasuresWhatItWrites)
{
    struct SCase
    {
        BackEnd backEnd;
        bool udf, joliet, iso1999;
        DiskFormat format;
        const char* script;
        const char* burnerOption;
    };
    const SCase cases[] = {
        {BackEnd::kInternal, true, false, false, DiskFormat::kBuilderUdf, nullptr, "--udf"},
        {BackEnd::kInternal, false, true, false, DiskFormat::kBuilderJoliet, nullptr, "--juliet"},
        {BackEnd::kInternal, false, false, false, DiskFormat::kBuilderUdf, nullptr, "--udf"},
        {BackEnd::kIso, false, true, false, DiskFormat::kScriptJoliet, kJolietScript, nullptr},
        {BackEnd::kIso, false, false, true, DiskFormat::kScriptIso1999, kIso1999Script, nullptr},
        {BackEnd::kIso, false, false, false, DiskFormat::kScriptIso1999, kIso1999Script, nullptr},
        {BackEnd::kIrp, true, false, false, DiskFormat::kAllowance, nullptr, nullptr},
        {BackEnd::kIrp, false, true, false, DiskFormat::kAllowance, nullptr, nullptr},
    };
    for (const SCase& c : cases) {
        const OutputChoices choices = Choose(c.backEnd, c.udf, c.joliet, c.iso1999);
        ASSERT_EQ(BackEndOf(choices), c.backEnd);
        const DiskFormat format = DiskFormatFor(choices);
        EXPECT_EQ(format, c.format) << static_cast<int>(c.backEnd);
        const SDiskFormat& spec = FormatSpec(format);
        EXPECT_EQ(spec.format, format);
        EXPECT_STREQ(spec.script, c.script);
        EXPECT_STREQ(spec.burnerOption, c.burnerOption);
    }
    EXPECT_STREQ(BackEndSpec(BackEnd::kIso).extension, ".iso");
    EXPECT_STREQ(BackEndSpec(BackEnd::kIrp).extension, ".irp");
    EXPECT_EQ(BackEndSpec(BackEnd::kInternal).extension, nullptr);
    EXPECT_EQ(BackEndSpec(BackEnd::kInternal).burnScript, nullptr);
}

// The measuring and the image write the same line for an entry; an empty folder is grafted
// from the empty folder given.
TEST(Mastering, GraftLinesAreOneForm)
{
    std::string measured;
    AppendGraftLine(measured, "a=b\\c", "/src/a=b\\c");
    AppendGraftLine(measured, "Empty", "/work/empty");
    size_t longest = 0;
    const std::vector<DiskEntry> entries{{"/src/a=b\\c", "a=b\\c"},
                                         {"/src/Empty", "Empty", -1, 0, true}};
    EXPECT_EQ(FormatGraftList(entries, "/work/empty", longest), measured);
    EXPECT_EQ(measured, "a\\=b\\\\c=/src/a\\=b\\\\c\nEmpty=/work/empty\n");
    EXPECT_EQ(longest, 7u);
}

// Only what the scan saw is held to it; a source that changed since refuses the disk by name.
TEST(Mastering, ChangedSourceRefusesTheDiskByName)
{
    CTempFolder dir;
    const std::string kept = dir.File("kept", 10);
    const std::string grown = dir.File("grown", 10);
    std::vector<DiskEntry> entries{Scanned(kept, "kept"), Scanned(grown, "grown"),
                                   DiskEntry{dir.Path("gone-note"), "Disk_00.txt"}};
    const std::vector<DiskEntry> scanned = ScannedEntries(entries);
    ASSERT_EQ(scanned.size(), 2u) << "the files the write adds are not the scan's";
    EXPECT_EQ(ChangedSourceRefusal("Disk_00", scanned, PlannedStates(scanned)), "");

    std::ofstream(grown, std::ios::app) << "more";
    EXPECT_EQ(ChangedSourceRefusal("Disk_03", scanned, PlannedStates(scanned)),
              "Disk_03 was not written: these files changed since they were added, so the disc "
              "would not hold what was planned:\n" +
                  grown + " (grew)");

    // A file put in the place of one being written (rsync without --inplace) is another file,
    // whatever its size and times.
    const std::vector<DiskEntry> keptOnly{Scanned(kept, "kept")};
    const std::vector<SourceState> planned = PlannedStates(keptOnly);
    const std::string other = dir.File("other", 10);
    ASSERT_EQ(rename(other.c_str(), kept.c_str()), 0);
    EXPECT_EQ(ChangedSources(keptOnly, planned),
              std::vector<std::string>{kept + " (was replaced)"});
}

// A source that cannot be looked at says why: "is gone" only when it is.
TEST(Mastering, UnreachableSourceSaysWhy)
{
    CTempFolder dir;
    std::string deep = dir.Path("d");
    while (deep.size() <= PATH_MAX) {
        deep += "/" + std::string(200, 'x');
    }
    const std::vector<DiskEntry> entries{DiskEntry{dir.Path("none"), "none"},
                                         DiskEntry{deep, "deep"}};
    const std::vector<SourceState> planned(2, SourceState{true, false, true, 1, 0});
    EXPECT_EQ(ChangedSources(entries, planned),
              (std::vector<std::string>{dir.Path("none") + " (is gone)",
                                        deep + " (has a path too long for the system to open)"}));
}
