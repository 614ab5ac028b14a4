/*
 * Tests the catalogue, which turns dropped paths into source items of file records, and ScanPath,
 * the walk under it. Each dropped path becomes one SourceItem that carries its parent prefix and
 * its records in depth-first listing order, and each record's size includes a fixed allowance.
 * Results go to CRecordingHost, whose source list, file list, status, total and messages the tests
 * read back. Regular files, files reached through links, and empty folders become records; pipes,
 * broken links, links to folders, vanished paths and unreadable files are named in one message
 * after the drop. Removals must keep totals and lists in step, and a scan on several threads must
 * equal the one-thread walk.
 */
#include "spanner/catalogue/CSourceCatalogue.h"
#include "tests/spanner/support/CRecordingHost.h"
#include "tests/support/CUnprivileged.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<std::string> RecordPaths(const SourceItem& item)
{
    std::vector<std::string> paths;
    for (const FileRecord& record : item.files) {
        paths.push_back(record.path.Str());
    }
    return paths;
}

// The records a depth-first walk in the file system's own listing order must give.
void ExpectedWalk(const std::string& folder, std::vector<std::string>& out)
{
    // A folder that lists nothing is its own record; a folder whose only contents are folders is
    // never recorded itself, only the empty folders at the bottom.
    bool any = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        any = true;
        if (entry.is_directory()) {
            ExpectedWalk(entry.path().string(), out);
        } else {
            out.push_back(entry.path().string());
        }
    }
    if (!any) {
        out.push_back(folder);
    }
}

} // namespace

TEST(Catalogue, OneDroppedFileBecomesOneRecordWithTheAllowance)
{
    CTempFolder dir;
    const std::string file = dir.File("a.txt", 100);
    CRecordingHost host;
    CSourceCatalogue catalogue(host);
    EXPECT_TRUE(catalogue.AddDroppedPaths({file}));

    ASSERT_EQ(catalogue.Sources().size(), 1u);
    const SourceItem& item = catalogue.Sources()[0];
    EXPECT_EQ(item.rootFolder, dir.path + "/");
    EXPECT_EQ(item.path, file);
    ASSERT_EQ(item.files.size(), 1u);
    EXPECT_EQ(item.files[0].size, 7268);
    EXPECT_EQ(item.totalSize, 7268);
    EXPECT_EQ(host.sourceList, std::vector<std::string>{file});
    EXPECT_EQ(host.status, "Done adding files from " + file);
    // Even 7268 bytes shows as "0.00GB" with two decimals.
    EXPECT_EQ(host.total, "0.00GB");
    EXPECT_TRUE(host.messages.empty());

    catalogue.ShowSourceFiles(0);
    // The file line is the path, a tab and the size column; 100 bytes rounds to "0 K".
    EXPECT_EQ(host.fileList, std::vector<std::string>{file + "\t         0 K"});
}

TEST(Catalogue, FileLinesSwitchFromKToMAboveOneMegabyte)
{
    const struct
    {
        int64_t length;
        const char* column;
    } cases[] = {
        {0, "         0 K"},
        {1536, "         2 K"},
        {1048576, "      1024 K"},
        {1048577, "      1.0 M"},
        {int64_t{5} << 30, "   5120.0 M"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatFileLine("/x/f", c.length), std::string("/x/f\t") + c.column) << c.length;
    }
}

TEST(Catalogue, EmptyFolderIsOneRecordOfItself)
{
    CTempFolder dir;
    const std::string folder = dir.Folder("Empty");
    CRecordingHost host;
    CSourceCatalogue catalogue(host);
    catalogue.AddDroppedPaths({folder});
    ASSERT_EQ(catalogue.Sources().size(), 1u);
    const SourceItem& item = catalogue.Sources()[0];
    ASSERT_EQ(item.files.size(), 1u);
    EXPECT_EQ(item.files[0].path, folder);
    EXPECT_EQ(item.files[0].size, 7168);
    EXPECT_EQ(item.rootFolder, dir.path + "/");
}

TEST(Catalogue, FolderIsWalkedDepthFirstInListingOrder)
{
    CTempFolder dir;
    dir.File("Photos/b.jpg", 10);
    dir.File("Photos/2019/a.jpg", 20);
    dir.File("Photos/2019/deep/c.jpg", 30);
    dir.Folder("Photos/2020/only-empty/inner");
    dir.File("Photos/z.txt", 0);
    dir.File("Photos/with blank 'quote' = \\ name", 1);
    dir.File("Photos/new\nline", 2);
    dir.File("Photos/bad\xff\xfe", 3);
    const std::string folder = dir.Path("Photos");

    CRecordingHost host;
    CSourceCatalogue catalogue(host);
    // The trailing slash is dropped, so the item's path and root prefix match the folder without
    // it.
    EXPECT_TRUE(catalogue.AddDroppedPaths({folder + "/"})); // a trailing '/' is dropped
    ASSERT_EQ(catalogue.Sources().size(), 1u);
    const SourceItem& item = catalogue.Sources()[0];
    EXPECT_EQ(item.path, folder);
    EXPECT_EQ(item.rootFolder, dir.path + "/");

    std::vector<std::string> expected;
    ExpectedWalk(folder, expected);
    EXPECT_EQ(RecordPaths(item), expected);
    // A folder holding only empty folders yields one record per empty folder, not itself.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), folder + "/2020/only-empty/inner"), 1);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), folder + "/2020"), 0);
    // Eight records: seven files, 10 + 20 + 30 + 0 + 1 + 2 + 3 = 66 bytes, plus the empty folder
    // "inner", each with 7168 bytes of allowance.
    EXPECT_EQ(item.totalSize, 66 + 8 * 7168);
}

TEST(Catalogue, OnlyRegularFilesAndFoldersAreRecordedAndTheRestIsNamedOnce)
{
    CTempFolder dir;
    dir.File("src/real.bin", 1000);
    dir.Folder("elsewhere");
    dir.File("elsewhere/inner.bin", 5);
    ASSERT_EQ(mkfifo(dir.Path("src/pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/nonexistent/target", dir.Path("src/broken").c_str()), 0);
    ASSERT_EQ(symlink(dir.Path("src/real.bin").c_str(), dir.Path("src/to-file").c_str()), 0);
    ASSERT_EQ(symlink("..", dir.Path("src/up").c_str()), 0);
    ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), dir.Path("src/folder-link").c_str()), 0);

    CRecordingHost host;
    CSourceCatalogue catalogue(host);
    // AddDroppedPaths returns false when anything was skipped or could not be found; the path that
    // was never created adds no source at all.
    EXPECT_FALSE(catalogue.AddDroppedPaths({dir.Path("src"), dir.Path("vanished")}));

    ASSERT_EQ(catalogue.Sources().size(), 1u) << "a path that cannot be looked up adds nothing";
    std::vector<std::string> paths = RecordPaths(catalogue.Sources()[0]);
    std::sort(paths.begin(), paths.end());
    // A link to a file is recorded under the link's own path, at the size of the file it points
    // to.
    EXPECT_EQ(paths, (std::vector<std::string>{dir.Path("src/real.bin"), dir.Path("src/to-file")}));
    EXPECT_EQ(catalogue.Sources()[0].totalSize, 2 * (1000 + 7168)) << "a link counts as its file";

    // All the skipped entries and the missing path are named together in one message, each with
    // its reason.
    ASSERT_EQ(host.messages.size(), 1u);
    const std::string& message = host.messages[0];
    for (const char* named : {"src/pipe (named pipe)", "src/broken (broken link)",
                              "src/up (link to a folder, not followed)",
                              "src/folder-link (link to a folder, not followed)", "vanished"}) {
        EXPECT_NE(message.find(named), std::string::npos) << named << " in " << message;
    }
    EXPECT_EQ(host.sourceList.size(), 1u);
    EXPECT_EQ(host.total, "0.00GB");
}

TEST(Catalogue, UnlistableFolderIsKeptAsAnEmptyFolderAndNamed)
{
    // Run as root, mode 0 would not stop the listing, so the test steps down and skips when it
    // cannot.
    CUnprivileged unprivileged;
    if (!unprivileged.Active()) {
        GTEST_SKIP() << "root could not step down to nobody";
    }
    CTempFolder dir;
    dir.File("top/locked/secret", 10);
    dir.File("top/open", 10);
    ASSERT_EQ(chmod(dir.Path("top/locked").c_str(), 0), 0);
    CRecordingHost host;
    CSourceCatalogue catalogue(host);
    // The locked folder stays in the records as an empty folder and is named in the one message,
    // and the call returns false.
    EXPECT_FALSE(catalogue.AddDroppedPaths({dir.Path("top")}));
    chmod(dir.Path("top/locked").c_str(), 0700);
    std::vector<std::string> paths = RecordPaths(catalogue.Sources()[0]);
    EXPECT_NE(std::find(paths.begin(), paths.end(), dir.Path("top/locked")), paths.end());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find(dir.Path("top/locked")), std::string::npos);
}

// A file that cannot be read would fail its whole disk at write time: it is named after the
// drop and left out, so the totals count only what can be burned.
TEST(Catalogue, UnreadableFilesAreNamedAndLeftOut)
{
    CUnprivileged unprivileged;
    if (!unprivileged.Active()) {
        GTEST_SKIP() << "root could not step down to nobody";
    }
    CTempFolder dir;
    dir.File("top/open", 10);
    for (const char* name : {"top/secret", "alone"}) {
        ASSERT_EQ(chmod(dir.File(name, 1000).c_str(), 0), 0);
    }
    ASSERT_EQ(symlink(dir.Path("alone").c_str(), dir.Path("top/link").c_str()), 0);
    CRecordingHost host;
    CSourceCatalogue catalogue(host);
    EXPECT_FALSE(catalogue.AddDroppedPaths({dir.Path("top"), dir.Path("alone")}));
    // The unreadable file dropped alone adds no source, and TotalSize counts only top/open.
    ASSERT_EQ(catalogue.Sources().size(), 1u);
    EXPECT_EQ(RecordPaths(catalogue.Sources()[0]), std::vector<std::string>{dir.Path("top/open")});
    EXPECT_EQ(catalogue.TotalSize(), 10 + kFileAllowanceBytes);
    ASSERT_EQ(host.messages.size(), 1u);
    for (const char* name : {"top/secret", "top/link", "alone"}) {
        EXPECT_NE(host.messages[0].find(dir.Path(name)), std::string::npos) << name;
    }
}

TEST(Catalogue, RemovingKeepsTotalsAndListsInStep)
{
    CTempFolder dir;
    const std::string a = dir.File("A/one", 1 << 20);
    dir.File("A/two", 100);
    const std::string b = dir.File("B", 1 << 30);
    CRecordingHost host;
    CSourceCatalogue catalogue(host);
    // Dropping B twice gives two sources; 2 GiB plus the small files and four allowances still
    // shows as "2.00GB".
    catalogue.AddDroppedPaths({dir.Path("A"), b, b});
    EXPECT_EQ(catalogue.Sources().size(), 3u) << "the same path twice makes two sources";
    EXPECT_EQ(host.total, "2.00GB");

    // ShowSourceFiles puts source 0's two file lines in host.fileList, which RemoveSourceFile must
    // then refresh.
    catalogue.ShowSourceFiles(0);
    const int64_t before = catalogue.Sources()[0].totalSize;
    const auto it =
        std::find_if(catalogue.Sources()[0].files.begin(), catalogue.Sources()[0].files.end(),
                     [&](const FileRecord& r) { return r.path == a; });
    const size_t index = static_cast<size_t>(it - catalogue.Sources()[0].files.begin());
    catalogue.RemoveSourceFile(0, index);
    // Removing a record takes both its length and its 7168-byte allowance off the item's total.
    EXPECT_EQ(catalogue.Sources()[0].totalSize, before - (1 << 20) - 7168);
    EXPECT_EQ(host.fileList.size(), 1u);

    // Removing the first copy of B leaves A and the other copy, and it clears the file list shown
    // for source 0.
    catalogue.RemoveSource(1);
    EXPECT_EQ(host.sourceList, (std::vector<std::string>{dir.Path("A"), b}));
    EXPECT_TRUE(host.fileList.empty());
    while (!catalogue.Sources().empty()) {
        catalogue.RemoveSource(0);
    }
    catalogue.UpdateTotal();
    EXPECT_EQ(host.total, "0.00GB");
    EXPECT_TRUE(host.sourceList.empty());
}

TEST(Catalogue, PathHelpers)
{
    // The prefix runs up to and including the last '/', and it is empty when there is none.
    EXPECT_EQ(ParentPrefix("/data/Photos"), "/data/");
    EXPECT_EQ(ParentPrefix("/Photos"), "/");
    EXPECT_EQ(ParentPrefix("Photos"), "");
}

// Threads must not change a thing: the same records in the same order, the same problems in the
// same order, the same status, on a tree with odd names, links, empty and unlistable folders.
TEST(Catalogue, ScanOnSeveralThreadsEqualsTheOneThreadWalk)
{
    CUnprivileged unprivileged; // so that the unreadable entries are unreadable as root too
    CTempFolder dir;
    const std::string root = dir.Folder("tree");
    // Thirty folders of four files each, every one with an empty folder chain, then a twelve-level
    // chain and odd names: enough work to spread over the threads.
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 5; ++b) {
            const std::string folder = "tree/f" + std::to_string(a) + "/g" + std::to_string(b);
            for (int c = 0; c < 4; ++c) {
                dir.File(folder + "/file" + std::to_string(c), 10 * a + b + c);
            }
            dir.Folder(folder + (b % 2 == 0 ? "/empty/emptier" : "/empty"));
        }
    }
    std::string deep = "tree/deep";
    for (int level = 0; level < 12; ++level) {
        deep += "/" + std::to_string(level);
        dir.File(deep + "/at", level);
    }
    for (const char* odd : {"tree/f1/sp ace", "tree/f1/-dash", "tree/f1/new\nline",
                            "tree/f2/\xc3\xa9t\xc3\xa9", "tree/f2/g0/tab\there"}) {
        dir.File(odd, 3);
    }
    ASSERT_EQ(mkfifo(dir.Path("tree/f3/pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/nonexistent", dir.Path("tree/f3/g1/broken").c_str()), 0);
    ASSERT_EQ(symlink(dir.Path("tree/f0").c_str(), dir.Path("tree/f4/to-folder").c_str()), 0);
    ASSERT_EQ(symlink(dir.Path("tree/f0/g0/file0").c_str(), dir.Path("tree/f4/g2/to-file").c_str()),
              0);
    // Without stepping down, mode 0 would not lock anything, so the unreadable file and the two
    // locked folders are added only when the step-down worked.
    if (unprivileged.Active()) {
        ASSERT_EQ(chmod(dir.File("tree/f5/g3/secret", 5).c_str(), 0), 0);
        ASSERT_EQ(chmod(dir.Path("tree/f2/g4").c_str(), 0), 0);
        ASSERT_EQ(chmod(dir.Path("tree/deep/0/1/2").c_str(), 0), 0);
    }

    struct SScan
    {
        std::vector<FileRecord> files;
        ScanProblems problems;
        std::string status;
    };
    const auto scan = [&](unsigned threads) {
        SScan result;
        CRecordingHost host;
        // Starting with one record and one problem checks that ScanPath appends after what is
        // there and does not replace it.
        result.files.push_back(FileRecord{"kept", 1}); // a scan appends
        result.problems.unreadable.push_back("earlier");
        ScanPath(root, result.files, host, result.problems, threads);
        result.status = host.status;
        return result;
    };
    const SScan one = scan(1);
    std::vector<std::string> expected{"kept"};
    // ExpectedWalk cannot list the locked folders, so the order check runs only when none were
    // locked.
    if (!unprivileged.Active()) {
        ExpectedWalk(root, expected);
        std::vector<std::string> paths;
        for (const FileRecord& record : one.files) {
            paths.push_back(record.path.Str());
        }
        EXPECT_EQ(paths, expected);
    }
    EXPECT_EQ(one.problems.skipped.size(), 3u);
    // The seeded "earlier" plus, when locked, the unreadable file and the two folders: 4 in all,
    // or 1.
    EXPECT_EQ(one.problems.unreadable.size(), unprivileged.Active() ? 4u : 1u);

    for (const unsigned threads : {2U, 4U, 16U}) {
        // Three rounds for each thread count, since an ordering race might show only now and then.
        for (int round = 0; round < 3; ++round) {
            const SScan several = scan(threads);
            ASSERT_EQ(several.files.size(), one.files.size()) << threads << " threads";
            for (size_t i = 0; i < one.files.size(); ++i) {
                const FileRecord& a = one.files[i];
                const FileRecord& b = several.files[i];
                // Records are compared field by field, times and folder flag included, so any
                // drift in merge order or record content fails.
                ASSERT_TRUE(a.path.View() == b.path.View() && a.size == b.size &&
                            a.changeTime == b.changeTime && a.modifyTime == b.modifyTime &&
                            a.folder == b.folder)
                    << threads << " threads, record " << i << ": " << a.path << " / " << b.path;
            }
            EXPECT_EQ(several.problems.unreadable, one.problems.unreadable) << threads;
            EXPECT_EQ(several.problems.skipped, one.problems.skipped) << threads;
            EXPECT_EQ(several.status, one.status) << threads;
        }
    }
    if (unprivileged.Active()) {
        // The two folders get their access back after the scans.
        chmod(dir.Path("tree/f2/g4").c_str(), 0700);
        chmod(dir.Path("tree/deep/0/1/2").c_str(), 0700);
    }
}
