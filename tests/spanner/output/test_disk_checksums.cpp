// The hashing pass of the ISO and burning-project back ends, which hashes several files at
// once: its list is what sha256sum writes, the first failing file in the list's order is the
// one named, and a cancel leaves no thread behind.

#include "spanner/output/DiskChecksums.h"
#include "tests/spanner/support/CRecordingHost.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"
#include "tests/support/HashingThreads.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Asks to cancel once the pass has begun.
class CCancellingHost : public CRecordingHost
{
public:
    bool IsCancelRequested() override { return true; }
};

class DiskChecksums : public ::testing::Test
{
protected:
    // Files of many sizes under src/, each entry with its disc path the same as its path there.
    void SetUp() override
    {
        for (int i = 0; i < 30; ++i) {
            std::string bytes;
            for (int k = 0; k < i * i * 1500; ++k) {
                bytes += static_cast<char>(k * 31 + i);
            }
            AddFile("d" + std::to_string(i % 4) + "/f" + std::to_string(i), bytes);
        }
        AddFile("empty", "");
        AddFile("odd/back\\slash and\nline", "awkward");
        AddFile("odd/ with spaces ", std::string(3 << 20, 'x'));
    }

    void AddFile(const std::string& discPath, const std::string& bytes)
    {
        WriteFile(src / discPath, bytes);
        entries.push_back({src / discPath, discPath, -1, 0, false});
        discPaths.push_back(discPath);
    }

    CTempFolder src;
    std::vector<DiskEntry> entries;
    std::vector<std::string> discPaths;
    CRecordingHost host;
};

TEST_F(DiskChecksums, ListIsWhatSha256sumWritesInTheEntriesOrder)
{
    // A folder has no line; an entry repeated under its disc path is listed once.
    std::vector<DiskEntry> withMore = entries;
    withMore.insert(withMore.begin() + 3, DiskEntry{src.Folder("d9"), "d9", -1, 0, true});
    withMore.push_back(entries[5]);
    std::vector<std::string> argv{"sh", "-c", "cd \"$0\" && sha256sum -- \"$@\"", src.path};
    argv.insert(argv.end(), discPaths.begin(), discPaths.end());
    const SRunResult sums = RunProgram(argv);
    ASSERT_EQ(sums.exitCode, 0) << sums.errors;

    const std::optional<std::string> list = HashDiskFiles(host, withMore, "Disk_00");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, sums.output);
    EXPECT_TRUE(host.messages.empty());
    ASSERT_FALSE(host.progress.empty());
}

TEST_F(DiskChecksums, TheFirstFailingFileInTheListsOrderIsNamed)
{
    const struct
    {
        std::vector<size_t> bad;
        size_t named;
    } cases[] = {{{0, 29}, 0}, {{29, 12}, 12}, {{13, 14, 15}, 13}, {{32}, 32}};
    for (const auto& each : cases) {
        std::vector<DiskEntry> changed = entries;
        for (const size_t index : each.bad) {
            changed[index].scanLength = 12345; // the scan saw another size
            changed[index].scanChangeTime = 1;
        }
        host.messages.clear();
        EXPECT_FALSE(HashDiskFiles(host, changed, "Disk_03").has_value());
        ASSERT_EQ(host.messages.size(), 1u);
        const std::string& message = host.messages[0];
        EXPECT_EQ(message.rfind("Disk_03 was not written: this file changed", 0), 0u) << message;
        EXPECT_NE(message.find(":\n" + entries[each.named].sourcePath + " ("), std::string::npos)
            << message;
    }
}

TEST_F(DiskChecksums, AFileGoneFailsTheDisk)
{
    unlink(entries[7].sourcePath.c_str());
    EXPECT_FALSE(HashDiskFiles(host, entries, "Disk_00").has_value());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find(entries[7].sourcePath + " ("), std::string::npos)
        << host.messages[0];
}

TEST_F(DiskChecksums, ACancelEndsEveryThreadAndWritesNothing)
{
    CCancellingHost cancelling;
    EXPECT_FALSE(HashDiskFiles(cancelling, entries, "Disk_01").has_value());
    EXPECT_EQ(cancelling.status, "Disk_01 was not written: cancelled.");
    EXPECT_TRUE(cancelling.messages.empty());
    EXPECT_EQ(HashingThreads(), 0u);
}

} // namespace
