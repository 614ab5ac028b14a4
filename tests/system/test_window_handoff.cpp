// Both programs with their real GUI on a display, as a person uses them: Mavrel's window hands
// each disk to Korvex's window, a person (xdotool) presses Burn, and the images hold the disks'
// files. Also what a termination signal does to Korvex's window during a burn.

#include "platform/common/ProgramPath.h"
#include "spanner/ui/CSpannerDlg.h"
#include "spanner/ui/SpannerWidgets.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProgram.h"

#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <random>
#include <unistd.h>

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string RandomBytes(size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(length, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

// The script that presses Korvex's buttons, beside the test's source.
QString PressScript()
{
    return QString::fromLocal8Bit(qgetenv("KORVEX_PRESS_SCRIPT"));
}

} // namespace

class CTestWindowHandOff : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CTempFolder> temp;

private slots:
    void init()
    {
        temp = std::make_unique<CTempFolder>();
        qputenv("HOME", QByteArray::fromStdString(temp->path));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(temp->Path("config")));
        qputenv("KORVEX_LOCK_DIR", QByteArray::fromStdString(temp->Path("locks")));
        qputenv("KORVEX_INI", QByteArray::fromStdString(temp->Path("korvex.ini")));
        // Korvex and the data files sit beside the programs, where the program works from.
        QVERIFY(chdir(ProgramDirectory().c_str()) == 0);
        if (PressScript().isEmpty() || qgetenv("DISPLAY").isEmpty()) {
            QSKIP("needs a display and KORVEX_PRESS_SCRIPT");
        }
    }

    void cleanup() { temp.reset(); }

    void MavrelsWindowWritesEachDiskThroughKorvexsWindow()
    {
        std::map<std::string, std::string> files; // path below the dropped folder -> bytes
        files["Photos/2019/a b.jpg"] = RandomBytes(1200000, 1);
        files["Photos/2019/c.jpg"] = RandomBytes(1000000, 2);
        files["Notes/read me & 'quote'.txt"] = "notes\n";
        files["empty.bin"] = "";
        for (const auto& [path, bytes] : files) {
            WriteFile(temp->Path("Archive/" + path), bytes);
        }
        const std::string out = temp->Folder("out");

        CSpannerDlg dlg(temp->Path("mavrel.ini"));
        std::vector<std::string> messages;
        dlg.SetMessageHandler(
            [&](const std::string& text, const std::string&) { messages.push_back(text); });
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // "Burn disk with: Mavrel" and UDF are the defaults of a fresh profile.
        dlg.findChild<QLineEdit*>(QStringLiteral("directoryEdit"))->setText(Q(out));
        dlg.findChild<QLineEdit*>(QStringLiteral("diskSizeEdit"))->setText(QStringLiteral("2"));
        auto* sources = dlg.findChild<CLineList*>(QStringLiteral("sourceList"));
        QMimeData mime;
        mime.setData(QStringLiteral("text/uri-list"),
                     QByteArray("file://") +
                         QByteArray::fromStdString(temp->Path("Archive")).toPercentEncoding("/"));
        const QPoint at = sources->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(sources->viewport(), &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(sources->viewport(), &drop);
        QTRY_COMPARE(dlg.Catalogue().Sources().size(), size_t{1});
        QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("inOrderButton")),
                          Qt::LeftButton);
        const DiskPlan plan = dlg.Plan();
        QCOMPARE(plan.size(), size_t{2});

        QProcess presser;
        presser.setProcessChannelMode(QProcess::ForwardedChannels);
        presser.start(PressScript(), {QStringLiteral("Disk_00"), QStringLiteral("Disk_01")});
        QVERIFY(presser.waitForStarted());
        QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("writeAllButton")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsBusy(), 120000);
        QVERIFY(presser.state() == QProcess::NotRunning || presser.waitForFinished(30000));
        QCOMPARE(presser.exitCode(), 0);
        QCOMPARE(messages, std::vector<std::string>{});

        // Each image holds exactly its disk's files, byte for byte, its note and the set files.
        for (size_t disk = 0; disk < plan.size(); ++disk) {
            const std::string name = "Disk_0" + std::to_string(disk);
            const std::string read = temp->Path("read/" + name);
            const SRunResult run =
                RunProgram({"7z", "x", "-y", "-tudf", out + "/" + name + ".iso", "-o" + read});
            QCOMPARE(run.exitCode, 0);
            std::map<std::string, uint64_t> expected;
            for (const DiskEntry& entry : plan[disk].entries) {
                expected[entry.discPath.Str()] = Hash(ReadFile(entry.sourcePath.Str()));
            }
            expected[name + ".txt"] = Hash(ReadFile(out + "/" + name + ".txt"));
            std::map<std::string, uint64_t> found;
            for (const auto& [path, hash] : Inventory(read)) {
                if (hash != ~uint64_t{0}) {
                    found[path] = hash;
                }
            }
            // The checksum list and the set index the write adds; the list checks the disc.
            QVERIFY(found.erase("Set_Index.txt") == 1);
            QVERIFY(found.erase(name + ".sha256") == 1);
            QCOMPARE(found, expected);
            const SRunResult check =
                RunProgram({"sh", "-c", "cd \"$1\" && sha256sum -c --strict \"$2\"", "sh", read,
                            name + ".sha256"});
            QCOMPARE(check.exitCode, 0);
        }
    }

    // A signal during a burn cancels it: no partial image stays behind.
    void ASignalDuringAWindowBurnLeavesNoImage()
    {
        const std::string source = temp->Path("src/big.bin");
        WriteFile(source, RandomBytes(40 << 20, 3));
        WriteFile(temp->Path("out/list.burn"), "big.bin>" + source + "\n");
        QProcess korvex;
        korvex.setProcessChannelMode(QProcess::ForwardedChannels);
        korvex.start(Q(ProgramDirectory() + "/korvex"),
                     {QStringLiteral("--udf"), QStringLiteral("--media"), QStringLiteral("--file"),
                      Q(temp->Path("out/list.burn")), QStringLiteral("--label"),
                      QStringLiteral("Disk_00"), QStringLiteral("--t"), QStringLiteral("--speed"),
                      QStringLiteral("2X")});
        QVERIFY(korvex.waitForStarted());
        QProcess presser;
        presser.setProcessChannelMode(QProcess::ForwardedChannels);
        presser.start(PressScript(), {QStringLiteral("--no-answer"), QStringLiteral("Disk_00")});
        QVERIFY(presser.state() == QProcess::NotRunning || presser.waitForFinished(30000));
        // The image is written under a temporary name, paced at 2X (9 MB/s), and takes its
        // own name only when complete.
        auto outNames = [this] {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(temp->Path("out"))) {
                names.push_back(entry.path().filename().string());
            }
            std::sort(names.begin(), names.end());
            return names;
        };
        QTRY_VERIFY_WITH_TIMEOUT(outNames().size() == 2, 30000);
        QVERIFY(outNames()[0].rfind(".Disk_00.iso.partial-", 0) == 0);
        ::kill(static_cast<pid_t>(korvex.processId()), SIGTERM);
        QVERIFY(korvex.waitForFinished(30000));
        QCOMPARE(korvex.exitStatus(), QProcess::NormalExit);
        QCOMPARE(korvex.exitCode(), 128 + SIGTERM);
        QCOMPARE(outNames(), std::vector<std::string>{"list.burn"});
    }
};

QTEST_MAIN(CTestWindowHandOff)
#include "test_window_handoff.moc"
