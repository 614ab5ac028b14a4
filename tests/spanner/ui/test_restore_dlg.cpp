/*
 * Tests CRestoreDlg against discs laid out as plain folders in a temporary folder. Each disc holds
 * its files, the shared Set_Index.txt and its own Disk_0N.sha256 list of SHA-256 digests. The
 * dialog's path chooser is replaced by Fill, so choosing the discs and the target never opens a
 * file dialog. The tests restore a set through the main window's menu entry, report a file whose
 * bytes differ and a disc that was not given, and stop a long restore. init creates a fresh
 * CTempFolder for each test and cleanup removes it.
 */
#include "platform/common/CSha256.h"
#include "spanner/ui/CRestoreDlg.h"
#include "spanner/ui/CSpannerDlg.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace {

// Both discs carry this one Set-Id in their index, which marks them as disks of the same set.
constexpr const char* kSetId = "00112233445566778899aabbccddeeff";

std::string Sha256Hex(const std::string& bytes)
{
    CSha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.FinishHex();
}

// A disc as a folder of its files, with the set's index and its own checksum list.
void MakeFolderDisc(const std::string& folder, int disk,
                    const std::map<std::string, std::string>& files, const std::string& index)
{
    std::string list;
    for (const auto& [path, bytes] : files) {
        WriteFile(folder + "/" + path, bytes);
        // Each line is the hex digest, two spaces, then the path relative to the disc, the same
        // layout sha256sum prints.
        list += Sha256Hex(bytes) + "  " + path + "\n";
    }
    WriteFile(folder + "/Set_Index.txt", index);
    // Plain concatenation gives "Disk_00" and "Disk_01"; the name only matches that pattern for
    // single-digit disk numbers.
    WriteFile(folder + "/Disk_0" + std::to_string(disk) + ".sha256", list);
}

// The names in a folder, hidden ones too.
std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

} // namespace

class CTestRestoreDlg : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CTempFolder> temp;

    // Two discs of one set, one file each.
    std::vector<std::string> TwoDiscs()
    {
        // After the header and a blank line, each index line is disk number, byte size and path,
        // separated by tabs; 5 and 6 are the lengths of "first" and "second".
        const std::string index = std::string("Mavrel set index 1\nSet-Id: ") + kSetId +
                                  "\nDisks: 2\n\n0\t5\tdocs/a.txt\n1\t6\tb.txt\n";
        MakeFolderDisc(temp->Path("disc0"), 0, {{"docs/a.txt", "first"}}, index);
        MakeFolderDisc(temp->Path("disc1"), 1, {{"b.txt", "second"}}, index);
        // The discs are returned with disc1 first, so the dialog has to sort them by what they
        // hold rather than by the order it is given; a caller's pop_back drops disc0, which is
        // Disk_00.
        return {temp->Path("disc1"), temp->Path("disc0")};
    }

    static void Fill(CRestoreDlg& dlg, const std::vector<std::string>& discs,
                     const std::string& target)
    {
        // The chooser captures discs and target by value so it stays valid after Fill returns; a
        // kTarget request gets the target folder and any other request gets the disc folders.
        dlg.SetPathChooser([=](CRestoreDlg::EChoose what) {
            return what == CRestoreDlg::EChoose::kTarget ? std::vector<std::string>{target} : discs;
        });
        dlg.AddSources(CRestoreDlg::EChoose::kFolder);
        dlg.ChooseTarget();
    }

private slots:
    void init() { temp = std::make_unique<CTempFolder>(); }
    void cleanup() { temp.reset(); }

    void TheMenuEntryRestoresASet()
    {
        const std::vector<std::string> discs = TwoDiscs();
        CSpannerDlg window(temp->Path("mavrel.ini"));
        window.show();
        auto* action = window.findChild<QAction*>(QStringLiteral("restoreSetAction"));
        QVERIFY(action != nullptr);
        QCOMPARE(action->text(), QStringLiteral("Restore a set..."));
        QVERIFY(window.actions().contains(action));

        QString report;
        QTimer poll;
        poll.setInterval(20);
        CRestoreDlg* restore = nullptr;
        // trigger runs the restore dialog modally and does not return until it closes, so this
        // timer does the user's part: first it finds the dialog and starts it, then on later ticks
        // it waits for the run to end, saves the report and closes the dialog, which lets trigger
        // return.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (restore == nullptr) {
                restore = qobject_cast<CRestoreDlg*>(QApplication::activeModalWidget());
                if (restore != nullptr) {
                    Fill(*restore, discs, temp->Path("back"));
                    QTest::mouseClick(
                        restore->findChild<QPushButton*>(QStringLiteral("restoreButton")),
                        Qt::LeftButton);
                }
            } else if (!restore->IsRunning()) {
                poll.stop();
                report = restore->ReportText();
                restore->close();
            }
        });
        poll.start();
        action->trigger();
        // Only reached after the poll has closed the dialog, so the report and the restored files
        // are complete here.
        QVERIFY2(report.contains(QStringLiteral("2 files restored")), qPrintable(report));
        QCOMPARE(ReadFile(temp->Path("back/docs/a.txt")), std::string("first"));
        QCOMPARE(ReadFile(temp->Path("back/b.txt")), std::string("second"));
    }

    void AFailedFileAndAMissingDiscAreReported()
    {
        std::vector<std::string> discs = TwoDiscs();
        // The bytes now differ from the digest in Disk_01.sha256, so b.txt must fail its check.
        WriteFile(temp->Path("disc1/b.txt"), "SECOND"); // not what its list says
        discs.pop_back();                               // and Disk_00 not given
        CRestoreDlg dlg;
        dlg.show();
        Fill(dlg, discs, temp->Path("back"));
        dlg.StartRestore();
        QTRY_VERIFY(!dlg.IsRunning());
        const QString report = dlg.ReportText();
        QVERIFY2(report.contains(QStringLiteral(
                     "failed: b.txt (its bytes do not match the disc's checksum list)")),
                 qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("Still needed: Disk_00")), qPrintable(report));
        // A file that fails its check leaves nothing behind in the target.
        QVERIFY(!Exists(temp->Path("back/b.txt")));
    }

    void StopLeavesNoTemporaryFileAndTheWindowLive()
    {
        // A file of 64 GiB (64 << 30 bytes) takes long enough to copy that the restore is still
        // running when Stop is pressed.
        temp->File("big/huge.bin", int64_t{64} << 30);
        // The list line uses 64 zero digits, the length of a SHA-256 hex digest.
        WriteFile(temp->Path("big/Disk_00.sha256"), std::string(64, '0') + "  huge.bin\n");
        WriteFile(temp->Path("big/Set_Index.txt"),
                  std::string("Mavrel set index 1\nSet-Id: ") + kSetId + "\nDisks: 1\n\n0\t" +
                      std::to_string(int64_t{64} << 30) + "\thuge.bin\n");
        temp->Folder("back");
        CRestoreDlg dlg;
        dlg.show();
        Fill(dlg, {temp->Path("big")}, temp->Path("back"));
        dlg.StartRestore();
        // Waits until the restore has created something in the target, so Stop is pressed while a
        // file is being written.
        QTRY_VERIFY(!NamesIn(temp->Path("back")).empty());
        // The window answers while the restore runs.
        auto* stop = dlg.findChild<QPushButton*>(QStringLiteral("stopRestoreButton"));
        QVERIFY(stop->isEnabled());
        QTest::mouseClick(stop, Qt::LeftButton);
        QTRY_VERIFY(!dlg.IsRunning());
        QVERIFY2(dlg.ReportText().contains(QStringLiteral("Stopped before the end.")),
                 qPrintable(dlg.ReportText()));
        // After Stop the target folder must be empty again: the file that was being written does
        // not stay behind.
        QVERIFY(NamesIn(temp->Path("back")).empty());
    }
};

QTEST_MAIN(CTestRestoreDlg)
#include "test_restore_dlg.moc"
