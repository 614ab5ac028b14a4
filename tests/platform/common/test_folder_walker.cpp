/*
 * Tests WalkFolder, which lists an already open folder and calls a visitor for each entry with its
 * kind. The return value of OnEntry chooses whether to continue, descend into a folder, hand it
 * over or stop the walk. A folder that is handed over comes with its descriptor, path and ancestor
 * chain, so it can be walked later with loop checks intact. OnFolderEnd reports how each folder
 * ended: listed, not opened, not listed, or a loop. CRecorder keeps all these calls in maps that
 * the tests compare against expected layouts.
 */
#include "platform/common/FolderWalker.h"

#include "tests/support/CTempFolder.h"
#include "tests/support/CUnprivileged.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Records every callback as "kind path" lines, relative to the walk's root.
class CRecorder : public IFolderVisitor
{
public:
    // Records the kind of each entry and checks that name is the tail of path. Returns stop at
    // stopAt, continue for anything that is not a folder, and descend or hand over for folders.
    EWalkNext OnEntry(const SWalkEntry& entry) override
    {
        // All nine kinds are listed, so at() throws for none of them.
        static const std::map<EWalkKind, const char*> kNames = {
            {EWalkKind::kFile, "file"},
            {EWalkKind::kFolder, "folder"},
            {EWalkKind::kLinkToFile, "link-file"},
            {EWalkKind::kLinkToFolder, "link-folder"},
            {EWalkKind::kLinkToSpecial, "link-special"},
            {EWalkKind::kBrokenLink, "broken"},
            {EWalkKind::kLink, "link"},
            {EWalkKind::kSpecial, "special"},
            {EWalkKind::kNotFound, "not-found"},
        };
        seen[entry.path] = kNames.at(entry.kind);
        // For example, the path root/a.txt with nameOffset at the "a" gives the name "a.txt".
        EXPECT_EQ(entry.path.substr(entry.nameOffset), entry.name);
        if (entry.kind == EWalkKind::kLinkToFile) {
            // a.txt was made with 3 bytes, so a size of 3 shows that a link's info is the target's
            // stat.
            EXPECT_EQ(entry.info->st_size, 3) << "the target's stat";
        }
        if (stopAt == entry.path) {
            return EWalkNext::kStop;
        }
        if (entry.kind != EWalkKind::kFolder) {
            return EWalkNext::kContinue;
        }
        // Folders reached through links are not descended into, because only kFolder gets here.
        return handOver ? EWalkNext::kHandOver : EWalkNext::kDescend;
    }
    bool OnHandOver(const SFolderHandOver& folder) override
    {
        // The descriptor is kept open here until WalkHandedOver walks it.
        handedOver.push_back({folder.fd, folder.path, folder.ancestors});
        return true;
    }
    // Walks what was handed over, as a thread of a shared walk would.
    void WalkHandedOver(const SWalkOptions& options)
    {
        // Folders are walked last in, first out; any subfolders found along the way are handed
        // over again, and the loop runs until none are left.
        while (!handedOver.empty()) {
            SHanded next = std::move(handedOver.back());
            handedOver.pop_back();
            // Passing the ancestors on lets loop checks still see the folders above the
            // handed-over one.
            EXPECT_TRUE(WalkFolder(next.fd, next.path, *this, options, std::move(next.ancestors)));
        }
    }
    bool OnFolderEnd(const SFolderEnd& end) override
    {
        // Any other value of how is recorded as "loop".
        const char* how = end.how == EFolderEnd::kListed      ? "end"
                          : end.how == EFolderEnd::kNotOpened ? "not-opened"
                          : end.how == EFolderEnd::kNotListed ? "not-listed"
                                                              : "loop";
        ends[end.path] = how;
        return true;
    }

    // Both maps are keyed by path, so a second visit would overwrite an entry rather than add one.
    std::map<std::string, std::string> seen;
    std::map<std::string, std::string> ends;
    std::string stopAt;
    bool handOver = false;

private:
    struct SHanded
    {
        int fd;
        std::string path;
        FolderChain ancestors;
    };
    std::vector<SHanded> handedOver;
};

// Returns -1 on failure; O_DIRECTORY also makes it fail when the path is not a folder.
int OpenFolder(const std::string& path)
{
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

struct SWalkCase
{
    const char* what;
    SWalkOptions options;
};

// Keeps the case's name, not a dump of its bytes, in test listings.
void PrintTo(const SWalkCase& c, std::ostream* out)
{
    *out << c.what;
}

class FolderWalk : public ::testing::TestWithParam<SWalkCase>
{
};

// Every kind of entry the rule names, with and without the listing's types; the result is the
// same either way.
TEST_P(FolderWalk, NamesEveryKindOfEntryByTheRule)
{
    CTempFolder temp;
    temp.File("tree/a.txt", 3);
    temp.File("tree/sub/b.txt", 5);
    temp.Folder("tree/sub/empty");
    // Link targets are relative, so they resolve from inside tree.
    ASSERT_EQ(symlink("a.txt", (temp / "tree/to-file").c_str()), 0);
    ASSERT_EQ(symlink("sub", (temp / "tree/to-folder").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (temp / "tree/broken").c_str()), 0);
    ASSERT_EQ(mkfifo((temp / "tree/pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("pipe", (temp / "tree/to-pipe").c_str()), 0);

    CRecorder recorder;
    const std::string root = temp / "tree";
    EXPECT_TRUE(WalkFolder(OpenFolder(root), root, recorder, GetParam().options));
    // Nothing under to-folder appears, because the walk lists the link but never goes through it.
    const std::map<std::string, std::string> expected = {
        {root + "/a.txt", "file"},           {root + "/sub", "folder"},
        {root + "/sub/b.txt", "file"},       {root + "/sub/empty", "folder"},
        {root + "/to-file", "link-file"},    {root + "/to-folder", "link-folder"},
        {root + "/broken", "broken"},        {root + "/pipe", "special"},
        {root + "/to-pipe", "link-special"},
    };
    EXPECT_EQ(recorder.seen, expected);
    // Only real folders end, and each of them ends as fully listed.
    const std::map<std::string, std::string> ends = {
        {root, "end"}, {root + "/sub", "end"}, {root + "/sub/empty", "end"}};
    EXPECT_EQ(recorder.ends, ends);
}

// Both option sets must give the same two maps.
INSTANTIATE_TEST_SUITE_P(Options, FolderWalk,
                         ::testing::Values(SWalkCase{"stat each entry", {}},
                                           SWalkCase{"listing types", {true, true, true}}));

TEST(FolderWalker, LinksAreHandedOverUnlookedWhenAsked)
{
    CTempFolder temp;
    temp.File("tree/a.txt", 3);
    ASSERT_EQ(symlink("a.txt", (temp / "tree/to-file").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (temp / "tree/broken").c_str()), 0);
    CRecorder recorder;
    SWalkOptions options;
    // With lookThroughLinks off, every link is reported as plain "link", even a broken one,
    // without looking at its target.
    options.lookThroughLinks = false;
    EXPECT_TRUE(WalkFolder(OpenFolder(temp / "tree"), "", recorder, options));
    const std::map<std::string, std::string> expected = {
        {"a.txt", "file"}, {"to-file", "link"}, {"broken", "link"}};
    EXPECT_EQ(recorder.seen, expected) << "an empty root path gives paths relative to it";
}

TEST(FolderWalker, AFolderThatCannotBeOpenedEndsAsSuchAndTheWalkGoesOn)
{
    // Root ignores mode 0, so the test needs rights that the mode can deny.
    CUnprivileged unprivileged;
    if (!unprivileged.Active()) {
        GTEST_SKIP() << "cannot drop root's rights";
    }
    CTempFolder temp;
    temp.File("tree/closed/x", 1);
    temp.File("tree/z", 1);
    chmod((temp / "tree/closed").c_str(), 0);
    CRecorder recorder;
    EXPECT_TRUE(WalkFolder(OpenFolder(temp / "tree"), temp / "tree", recorder));
    // The mode is restored so the temp folder can be removed at the end.
    chmod((temp / "tree/closed").c_str(), 0755);
    EXPECT_EQ(recorder.ends[temp / "tree/closed"], "not-opened");
    EXPECT_EQ(recorder.seen.count(temp / "tree/z"), 1u);
    EXPECT_EQ(recorder.seen.count(temp / "tree/closed/x"), 0u);
}

// A bind mount of a folder inside itself: the loop is met once and not walked.
TEST(FolderWalker, AFolderMetAgainInsideItselfEndsAsALoop)
{
    CTempFolder temp;
    temp.File("tree/a", 1);
    temp.Folder("tree/in/again");
    const std::string root = temp / "tree";
    // The bind mount goes into a private mount namespace so it never reaches the host. It makes
    // tree/in/again show tree itself, so a walk that does not check would go on forever. If any
    // step fails, as it does without the needed rights, the test is skipped.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(root.c_str(), (root + "/in/again").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "no bind mounts here";
    }
    // Handed over, a folder is checked against the folders above it as when walked into, and
    // the walk of a handed-over folder keeps checking against them.
    CRecorder walked;
    CRecorder handed;
    handed.handOver = true;
    SWalkOptions options;
    options.detectLoops = true;
    EXPECT_TRUE(WalkFolder(OpenFolder(root), root, walked, options));
    EXPECT_TRUE(WalkFolder(OpenFolder(root), root, handed, options));
    // Folders are handed over at every level, so this walks the whole tree one handed-over folder
    // at a time.
    handed.WalkHandedOver(options);
    umount((root + "/in/again").c_str());
    for (const CRecorder* recorder : {&walked, &handed}) {
        EXPECT_EQ(recorder->ends.at(root + "/in/again"), "loop");
        EXPECT_EQ(recorder->seen.count(root + "/in/again/a"), 0u);
    }
    // Handing folders over must not change what is seen, or how any folder ends, compared with
    // walking into them.
    EXPECT_EQ(handed.seen, walked.seen);
    EXPECT_EQ(handed.ends, walked.ends);
}

TEST(FolderWalker, TheVisitorEndsTheWalk)
{
    CTempFolder temp;
    temp.File("tree/sub/a", 1);
    temp.File("tree/sub/b", 1);
    CRecorder recorder;
    recorder.stopAt = temp / "tree/sub/a";
    // A stop makes WalkFolder return false.
    EXPECT_FALSE(WalkFolder(OpenFolder(temp / "tree"), temp / "tree", recorder));
    EXPECT_TRUE(recorder.ends.empty()) << "no folder ends after a stop";
}

TEST(FolderWalker, ARootThatIsNoOpenFolderIsNotListed)
{
    CRecorder recorder;
    // A descriptor of -1 still counts as a finished walk, and the root is reported as not listed.
    EXPECT_TRUE(WalkFolder(-1, "gone", recorder));
    EXPECT_EQ(recorder.ends["gone"], "not-listed");
}

} // namespace
