/*
 * Drives the CSpannerDlg main window through its real controls and checks what a user would see
 * and what it leaves on disk. Open builds each window on a profile in a fresh temporary folder and
 * routes message boxes, URL opening and the close question into this class's fields, so no test
 * waits on a person. init resets those fields and points HOME and XDG_CONFIG_HOME into the folder.
 * Controls are found by objectName with Child, sources arrive through synthetic text/uri-list
 * drops, and results are read from list models, status text, the profile and the output folder.
 */
#include "platform/common/ProgramPath.h"
#include "spanner/ui/CSpannerApp.h"
#include "spanner/ui/CSpannerDlg.h"
#include "spanner/ui/SpannerWidgets.h"
#include "tests/spanner/support/CRecordingHost.h"
#include "tests/support/FileBytes.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

QByteArray FileUri(const std::string& path)
{
    return QByteArray("file://") + QByteArray::fromStdString(path).toPercentEncoding("/");
}

// Reads the list's model, not its drawn rows, so the lines compare as the window holds them, in
// order.
QStringList Lines(CLineList* list)
{
    QStringList lines;
    for (size_t i = 0; i < list->Lines().Count(); ++i) {
        lines << Q(list->Lines().Line(i));
    }
    return lines;
}

// Counts the paint events its watched object receives; returning false lets every paint go through
// unchanged.
class CPaintCounter : public QObject
{
public:
    int paints = 0;
    // Registered with installEventFilter, so it sees events before the status line handles them.
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

} // namespace

class CTestSpannerDlg : public QObject
{
    Q_OBJECT

private:
    // Replaced in init for each test and reset in cleanup, which removes the folder and everything
    // the test wrote there.
    std::unique_ptr<CTempFolder> temp;
    std::string profile;
    // The texts the window would have shown in message boxes, in order; the detail text is
    // dropped.
    std::vector<std::string> messages;
    QStringList urls;
    // The close questions asked (whether "Save plan..." was offered), and the answers to give
    // in turn; then Close.
    std::vector<bool> closeQuestions;
    // Consumed from the front, one per close question; once it is empty every question is answered
    // kClose.
    std::vector<CSpannerDlg::ECloseAnswer> closeAnswers;

    // Installs the handlers before show so that the help page opened as the window opens is
    // already recorded in urls. It then waits for the window to become active, since the key tests
    // need keyboard focus; a window that never becomes active only gives a warning.
    std::unique_ptr<CSpannerDlg> Open()
    {
        auto dlg = std::make_unique<CSpannerDlg>(profile);
        dlg->SetMessageHandler(
            [this](const std::string& text, const std::string&) { messages.push_back(text); });
        dlg->SetUrlHandler([this](const QString& url) { urls << url; });
        dlg->SetCloseQuestion([this](const std::string& text, bool offerSave) {
            // Any other wording aborts the whole run at once instead of letting a test carry on
            // with an unexpected question.
            if (text != "Close Mavrel? The list and the plan will be lost.") {
                qFatal("close question %s", text.c_str());
            }
            closeQuestions.push_back(offerSave);
            if (closeAnswers.empty()) {
                return CSpannerDlg::ECloseAnswer::kClose;
            }
            const CSpannerDlg::ECloseAnswer answer = closeAnswers.front();
            closeAnswers.erase(closeAnswers.begin());
            return answer;
        });
        dlg->show();
        dlg->activateWindow();
        if (!QTest::qWaitForWindowActive(dlg.get())) {
            qWarning("the window did not become active");
        }
        return dlg;
    }

    // qFatal stops the run on a renamed or missing control, rather than letting a test dereference
    // a null pointer.
    template <typename T> static T* Child(CSpannerDlg& dlg, const char* name)
    {
        T* child = dlg.findChild<T*>(QString::fromLatin1(name));
        if (child == nullptr) {
            qFatal("no control %s", name);
        }
        return child;
    }

    // Sends a drag enter and then a drop to the centre of the viewport with sendEvent, so both are
    // handled before this returns. The list must accept the enter, as a real drag would never
    // deliver the drop otherwise. A failed QVERIFY here only returns from this helper; the test is
    // marked failed but the caller goes on.
    static void Drop(CLineList* list, const QByteArray& uriList)
    {
        QMimeData mime;
        mime.setData(QStringLiteral("text/uri-list"), uriList);
        const QPoint at = list->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &drop);
        QVERIFY(drop.isAccepted());
    }

    // A single click first selects the row; with twice set, a double click on the same point
    // follows it.
    static void ClickRow(CLineList* list, int row, bool twice = false)
    {
        const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        if (twice) {
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        }
    }

    static void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    static QString Status(CSpannerDlg& dlg) { return Q(dlg.StatusText()); }

private slots:
    void init()
    {
        temp = std::make_unique<CTempFolder>();
        profile = temp->Path("mavrel.ini");
        messages.clear();
        urls.clear();
        closeQuestions.clear();
        closeAnswers.clear();
        // The desktop folder and the profile's config folder are both looked up under these
        // variables, so a test never reads or writes the real user's files.
        qputenv("HOME", QByteArray::fromStdString(temp->path));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(temp->Path("config")));
    }

    void cleanup() { temp.reset(); }

    // The split check box and the earlier sets from the context menu shape what every packing
    // command packs; the earlier sets stay chosen until cleared.
    void SplitCheckAndEarlierSetsShapeEveryPacking()
    {
        {
            // The profile is written before Open, so the window loads with Split Large Files on.
            std::ofstream ini(profile);
            ini << "[Setup]\nSplit Large Files=1\n";
        }
        // 3,000,000 bytes is more than the 2 MB disks set below, so this file can only be packed
        // when split into pieces.
        temp->File("s/big.bin", 3000000);
        const std::string small = temp->File("s/small.bin", 1000);
        // The index line must carry small.bin's exact size and modification time for the window to
        // treat it as already on an earlier set.
        struct stat info = {};
        QVERIFY(stat(small.c_str(), &info) == 0);
        const std::string index = temp->Path("Set_Index.txt");
        {
            std::ofstream out(index);
            // The index records mtime as seconds, a dot and nine digits of nanoseconds; adding
            // 1000000000 and dropping the leading digit pads with zeros, so 5000 ns gives
            // "1000005000" and then "000005000".
            out << "Mavrel set index 2\nSet-Id: 0123456789abcdef0123456789abcdef\n\n"
                << "00\t1000\t" << info.st_mtim.tv_sec << "."
                << std::to_string(1000000000 + info.st_mtim.tv_nsec).substr(1) << "\ts/small.bin\n";
        }
        auto dlg = Open();
        // The first choice is a file that does not exist, the second is the real index; each call
        // to the chooser takes the next one.
        std::vector<std::vector<std::string>> chosen{{temp->Path("absent.txt")}, {index}};
        dlg->SetIndexChooser([&] {
            std::vector<std::string> next = chosen.front();
            chosen.erase(chosen.begin());
            return next;
        });
        auto* split = Child<QCheckBox>(*dlg, "splitLargeCheck");
        QVERIFY(split->isChecked());
        Drop(Child<CLineList>(*dlg, "sourceList"), FileUri(temp->Path("s")));
        QTRY_COMPARE(dlg->Catalogue().Sources().size(), size_t{1});
        Child<QLineEdit>(*dlg, "diskSizeEdit")->setText(QStringLiteral("2"));
        // Lists every packed entry's disc path, marked " piece" when it is part of a split file,
        // and sorts the list so the check does not depend on the order each command packs in.
        const auto packed = [&] {
            std::vector<std::string> paths;
            for (const DiskLayout& layout : dlg->Plan()) {
                for (size_t e = 0; e < layout.entries.size(); ++e) {
                    paths.push_back(layout.entries[e].discPath +
                                    (layout.PieceOf(e) != nullptr ? " piece" : ""));
                }
            }
            std::sort(paths.begin(), paths.end());
            return paths;
        };
        auto* skip = Child<QAction>(*dlg, "skipArchivedAction");
        auto* clear = Child<QAction>(*dlg, "clearArchivedAction");
        QVERIFY(!clear->isEnabled());
        skip->trigger(); // an index that cannot be read changes nothing
        QCOMPARE(messages.size(), size_t{1});
        QVERIFY(!clear->isEnabled());
        // The second trigger gets the real index, which turns on the entry that clears the earlier
        // sets.
        skip->trigger();
        QVERIFY(clear->isEnabled());
        QVERIFY2(Status(*dlg).contains(QStringLiteral("1 earlier set(s)")),
                 qPrintable(Status(*dlg)));
        const std::vector<std::string> pieces{"s/big.bin.part1-of-3 piece",
                                              "s/big.bin.part2-of-3 piece",
                                              "s/big.bin.part3-of-3 piece"};
        // Each packing command must honour both the split setting and the earlier set: the same
        // three pieces of big.bin, with small.bin left out.
        for (const char* button :
             {"inOrderButton", "keepFoldersButton", "fitMostButton", "fewestButton"}) {
            Click(Child<QPushButton>(*dlg, button));
            QCOMPARE(packed(), pieces);
            QVERIFY2(Status(*dlg).contains(
                         QStringLiteral("1 file (0.00GB) already on earlier sets was left out")),
                     qPrintable(Status(*dlg)));
        }
        // With the earlier sets cleared and splitting off, small.bin is packed again and big.bin
        // is refused with one message because it cannot fit a disk whole.
        clear->trigger();
        Click(split);
        messages.clear();
        Click(Child<QPushButton>(*dlg, "inOrderButton"));
        QCOMPARE(packed(), std::vector<std::string>{"s/small.bin"});
        QCOMPARE(messages.size(), size_t{1});
        QVERIFY2(messages[0].find("larger than a disk") != std::string::npos, messages[0].c_str());
    }

    void FirstRunShowsTheDefaults()
    {
        temp->Folder("Desk");
        temp->Folder("config");
        // HOME points at the temporary folder, so this XDG user-dirs entry makes temp/Desk the
        // desktop, which the output directory defaults to with a closing slash.
        WriteFile(temp->Path("config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n");
        auto dlg = Open();
        QCOMPARE(Child<QLineEdit>(*dlg, "diskSizeEdit")->text(), QStringLiteral("4481"));
        QVERIFY(Child<QRadioButton>(*dlg, "internalRadio")->isChecked());
        QVERIFY(!Child<QRadioButton>(*dlg, "irpRadio")->isChecked());
        QVERIFY(!Child<QRadioButton>(*dlg, "isoRadio")->isChecked());
        QVERIFY(Child<QRadioButton>(*dlg, "udfRadio")->isChecked());
        QVERIFY(!Child<QRadioButton>(*dlg, "jolietRadio")->isChecked());
        QVERIFY(!Child<QRadioButton>(*dlg, "iso1999Radio")->isChecked());
        QVERIFY(Child<QCheckBox>(*dlg, "launchCheck")->isChecked());
        QCOMPARE(Child<QLineEdit>(*dlg, "directoryEdit")->text(), Q(temp->Path("Desk/")));
        QCOMPARE(Child<CStatusLine>(*dlg, "statusLine")->Text(), QStringLiteral("Status"));
        QCOMPARE(Child<QLabel>(*dlg, "totalLabel")->text(), QStringLiteral("0 GB"));
        QCOMPARE(Child<QGroupBox>(*dlg, "diskGroup")->title(),
                 QStringLiteral("Disks (to be burned)"));
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Mavrel"));
        QCOMPARE(Child<QAction>(*dlg, "aboutAction")->text(), QStringLiteral("&About Mavrel"));
        // The manual opens once as the window opens, as Help would.
        QCOMPARE(urls, QStringList{Q(DefaultHelpUrl())});
        // Write All must not be an auto-default button, or Enter pressed elsewhere in the window
        // could start a write.
        QVERIFY(!Child<QPushButton>(*dlg, "writeAllButton")->autoDefault());
    }

    void AFirstCloseWritesEveryKeyInItsOrder()
    {
        {
            auto dlg = Open();
            Child<QLineEdit>(*dlg, "directoryEdit")->setText(QStringLiteral("/srv/out"));
            QVERIFY(dlg->close());
        }
        // The whole file is compared, which fixes both the order of the keys and the default
        // written for each one.
        QCOMPARE(Q(ReadFile(profile)), QStringLiteral("[Setup]\n"
                                                      "Output Directory=/srv/out\n"
                                                      "Output to Internal=1\n"
                                                      "Output IRP=0\n"
                                                      "Output ISO=0\n"
                                                      "Use UDF DVD format=1\n"
                                                      "Use Joliet + ISO DVD format=0\n"
                                                      "Use ISO 9660-1999 DVD format=0\n"
                                                      "Launch Burner Software automatically=1\n"
                                                      "Checksums=1\n"
                                                      "Recovery=0\n"
                                                      "Recovery Percent=10\n"
                                                      "Max Disk Size=4481\n"
                                                      "Fewest Keep Folders=0\n"
                                                      "Split Large Files=0\n"));
    }

    void EachCheckStateLoadsFromItsKey_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("control");
        QTest::newRow("internal") << QStringLiteral("Output to Internal=0") << "internalRadio";
        QTest::newRow("irp") << QStringLiteral("Output IRP=1") << "irpRadio";
        QTest::newRow("iso") << QStringLiteral("Output ISO=1") << "isoRadio";
        QTest::newRow("udf") << QStringLiteral("Use UDF DVD format=0") << "udfRadio";
        QTest::newRow("joliet") << QStringLiteral("Use Joliet + ISO DVD format=1") << "jolietRadio";
        QTest::newRow("iso1999") << QStringLiteral("Use ISO 9660-1999 DVD format=1")
                                 << "iso1999Radio";
        QTest::newRow("launch") << QStringLiteral("Launch Burner Software automatically=0")
                                << "launchCheck";
        QTest::newRow("checksums") << QStringLiteral("Checksums=0") << "checksumsCheck";
        QTest::newRow("fewest keep folders")
            << QStringLiteral("Fewest Keep Folders=1") << "fewestKeepCheck";
    }

    // Each row sets one key to the opposite of its default, so every control must show its default
    // except the one named; for example "Output to Internal=0" leaves internalRadio, on by
    // default, unchecked.
    void EachCheckStateLoadsFromItsKey()
    {
        QFETCH(QString, line);
        QFETCH(QString, control);
        WriteFile(profile, "[Setup]\n" + line.toStdString() + "\n");
        auto dlg = Open();
        const QStringList onByDefault{QStringLiteral("internalRadio"), QStringLiteral("udfRadio"),
                                      QStringLiteral("launchCheck")};
        for (const char* name : {"internalRadio", "irpRadio", "isoRadio", "udfRadio", "jolietRadio",
                                 "iso1999Radio", "launchCheck", "fewestKeepCheck"}) {
            const QString which = QString::fromLatin1(name);
            QCOMPARE(Child<QAbstractButton>(*dlg, name)->isChecked(),
                     onByDefault.contains(which) != (which == control));
        }
    }

    // The recovery share sits beside the checksums: loaded, bounded as the batch option is,
    // and stored on closing; a burning project chosen says it holds none.
    void RecoveryCheckAndShareFollowTheProfile()
    {
        WriteFile(profile, "[Setup]\nRecovery=1\nRecovery Percent=30\n");
        {
            auto dlg = Open();
            QVERIFY(Child<QCheckBox>(*dlg, "recoveryCheck")->isChecked());
            auto* share = Child<QSpinBox>(*dlg, "recoveryPercentBox");
            QCOMPARE(share->value(), 30);
            // The spin box holds values from 1 to 50: 51 is held at 50 and 0 at 1, the same bounds
            // the profile load accepts.
            share->setValue(51);
            QCOMPARE(share->value(), 50);
            share->setValue(0);
            QCOMPARE(share->value(), 1);
            share->setValue(5);
            QCOMPARE(dlg->GetSettings().choices.recoveryPercent, 5);
            // With a burning project chosen, turning recovery back on must say in the status line
            // that the project holds no recovery data.
            Click(Child<QRadioButton>(*dlg, "irpRadio"));
            Click(Child<QCheckBox>(*dlg, "recoveryCheck")); // off
            Click(Child<QCheckBox>(*dlg, "recoveryCheck")); // on again, with a project chosen
            QVERIFY(dlg->StatusText().find("holds no recovery data") != std::string::npos);
            QVERIFY(dlg->close());
        }
        const std::string text = ReadFile(profile);
        // The check and the share are stored as they stand, even though the IRP output chosen
        // takes no recovery data.
        QVERIFY(text.find("Recovery=1\nRecovery Percent=5\n") != std::string::npos);
    }

    void ClosingStoresTheSettingsAndKeepsWhatElseTheProfileHolds()
    {
        // The [Other] section must survive, showing that storing the settings rewrites only its
        // own keys.
        WriteFile(profile, "[Other]\nkeep=me\n[Setup]\nOutput IRP=1\nOutput to Internal=0\n");
        {
            auto dlg = Open();
            QVERIFY(Child<QRadioButton>(*dlg, "irpRadio")->isChecked());
            // An emptied disk size field is stored as 0 and comes back as "0" on the next open.
            Child<QLineEdit>(*dlg, "diskSizeEdit")->clear();
            Child<QLineEdit>(*dlg, "directoryEdit")->setText(QStringLiteral("/srv/out"));
            Click(Child<QRadioButton>(*dlg, "isoRadio"));
            QVERIFY(dlg->close());
        }
        const std::string text = ReadFile(profile);
        QVERIFY(text.find("[Other]\nkeep=me\n") != std::string::npos);
        QVERIFY(text.find("Max Disk Size=0\n") != std::string::npos);
        // Choosing the ISO image also clears IRP and UDF, so those keys go to 0 together.
        QVERIFY(text.find("Output ISO=1\n") != std::string::npos);
        QVERIFY(text.find("Output IRP=0\n") != std::string::npos);
        QVERIFY(text.find("Use UDF DVD format=0\n") != std::string::npos);
        QVERIFY(text.find("Output Directory=/srv/out\n") != std::string::npos);

        auto again = Open();
        QCOMPARE(Child<QLineEdit>(*again, "diskSizeEdit")->text(), QStringLiteral("0"));
        QVERIFY(Child<QRadioButton>(*again, "isoRadio")->isChecked());
        QVERIFY(!Child<QRadioButton>(*again, "irpRadio")->isChecked());
        QVERIFY(!Child<QRadioButton>(*again, "udfRadio")->isChecked());
        QCOMPARE(Child<QLineEdit>(*again, "directoryEdit")->text(), QStringLiteral("/srv/out"));
    }

    void KeysEndTheWindowWithoutSavingButEnterInAFieldApplies_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // The key columns are stored as int, since QTest data columns need a registered type, and
        // are cast back to Qt::Key and modifiers in the test.
        QTest::addColumn<int>("result"); // -1: the window stays
        QTest::newRow("Escape in a field")
            << "diskSizeEdit" << int(Qt::Key_Escape) << 0 << int(QDialog::Rejected);
        QTest::newRow("Return on a list")
            << "sourceList" << int(Qt::Key_Return) << 0 << int(QDialog::Accepted);
        QTest::newRow("keypad Enter on a list")
            << "diskList" << int(Qt::Key_Enter) << int(Qt::KeypadModifier)
            << int(QDialog::Accepted);
        // Enter applies the field that was typed in; it never ends the window.
        QTest::newRow("Return in the Disk Size")
            << "diskSizeEdit" << int(Qt::Key_Return) << 0 << -1;
        QTest::newRow("keypad Enter in the directory")
            << "directoryEdit" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << -1;
    }

    void KeysEndTheWindowWithoutSavingButEnterInAFieldApplies()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, result);
        // The profile holds a known disk size so the test can show that neither the edit nor a key
        // that closes the window rewrites the file.
        const std::string before = "[Setup]\nMax Disk Size=700\n";
        WriteFile(profile, before);
        auto dlg = Open();
        auto* diskSize = Child<QLineEdit>(*dlg, "diskSizeEdit");
        QCOMPARE(diskSize->text(), QStringLiteral("700"));
        diskSize->setText(QStringLiteral("123"));
        QWidget* target = Child<QWidget>(*dlg, focus.toLatin1().constData());
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Escape, and Enter on a list, end the window and set its result; Enter in a field applies
        // that field and leaves the window open.
        QCOMPARE(dlg->isVisible(), result < 0);
        if (result >= 0) {
            QCOMPARE(dlg->result(), result);
        }
        QCOMPARE(diskSize->text(), QStringLiteral("123"));
        QCOMPARE(ReadFile(profile), before);
        // No sources or plan were added, so closing asks nothing.
        QVERIFY(closeQuestions.empty()); // nothing to lose
    }

    // With sources or a plan, Enter, Escape and the window's close ask first; Cancel keeps
    // everything, "Save plan..." closes once the plan is saved, and only then.
    void ClosingAsksWhenTheListOrThePlanWouldBeLost()
    {
        using EAnswer = CSpannerDlg::ECloseAnswer;
        temp->File("src/a.bin", 5000);
        auto dlg = Open();
        auto* sources = Child<CLineList>(*dlg, "sourceList");
        Drop(sources, FileUri(temp->Path("src")));
        QTRY_COMPARE(dlg->Catalogue().Sources().size(), size_t{1});

        // One Cancel for Return and one for Escape; both keep the window open.
        closeAnswers = {EAnswer::kCancel, EAnswer::kCancel};
        sources->setFocus();
        QTest::keyClick(sources, Qt::Key_Return);
        QTest::keyClick(sources, Qt::Key_Escape);
        QVERIFY(dlg->isVisible());
        QCOMPARE(closeQuestions, (std::vector<bool>{false, false})); // no plan to save yet

        // With 1 MB disks the 5000-byte file packs into one disk, which gives a plan for "Save
        // plan..." to save.
        Child<QLineEdit>(*dlg, "diskSizeEdit")->setText(QStringLiteral("1"));
        Click(Child<QPushButton>(*dlg, "inOrderButton"));
        QCOMPARE(dlg->Plan().size(), size_t{1});
        // Saving cancelled in its file dialog, then refused: the window stays both times.
        std::vector<std::string> chosen = {"", temp->Path("no such folder/plan.json"),
                                           temp->Path("plan.json")};
        dlg->SetFileChooser([&](bool saving) {
            const std::string path = saving ? chosen.front() : std::string();
            chosen.erase(chosen.begin());
            return path;
        });
        closeAnswers = {EAnswer::kSavePlan, EAnswer::kSavePlan, EAnswer::kSavePlan};
        // close returns false while the question keeps the window open.
        QVERIFY(!dlg->close());
        QTest::keyClick(sources, Qt::Key_Escape);
        QVERIFY(dlg->isVisible());
        QCOMPARE(messages.size(), size_t{1}); // the refused save
        QTest::keyClick(sources, Qt::Key_Return);
        QVERIFY(!dlg->isVisible());
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        // The first two questions came before any plan existed, so "Save plan..." was offered only
        // on the last three.
        QCOMPARE(closeQuestions, (std::vector<bool>{false, false, true, true, true}));
        QVERIFY(ReadFile(temp->Path("plan.json")).find(temp->Path("src/a.bin")) !=
                std::string::npos);
    }

    void BothButtonsOfAGroupFromTheProfileStayUntilAClick()
    {
        // A profile can turn on two radio buttons of one group; the window shows both until the
        // user clicks one.
        WriteFile(profile, "[Setup]\nOutput to Internal=1\nOutput ISO=1\n");
        auto dlg = Open();
        auto* internal = Child<QRadioButton>(*dlg, "internalRadio");
        auto* iso = Child<QRadioButton>(*dlg, "isoRadio");
        auto* irp = Child<QRadioButton>(*dlg, "irpRadio");
        QVERIFY(internal->isChecked());
        QVERIFY(iso->isChecked());
        Click(irp);
        QVERIFY(irp->isChecked());
        QVERIFY(!internal->isChecked());
        QVERIFY(!iso->isChecked());
        QCOMPARE(Status(*dlg), QStringLiteral("Output .IRP project which will be burned with "
                                              "InfraRecorder. Uses minimal temporary disk space; "
                                              "does not support ISO1999."));
    }

    // Each row gives the buttons to click in order, every button that must be checked afterwards,
    // and the status text the last click shows.
    void ClicksFollowTheCrossRules_data()
    {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QString>("status");
        QTest::newRow("ISO 1999 switches the built-in burner to the ISO image")
            << QStringList{QStringLiteral("iso1999Radio")}
            << QStringList{QStringLiteral("isoRadio"), QStringLiteral("iso1999Radio"),
                           QStringLiteral("launchCheck")}
            << QStringLiteral("Allows 207-character long file names. Compatible with newer OSes "
                              "only (anything after Win9x). Best choice for .ISO output.");
        QTest::newRow("the ISO image clears UDF and leaves no format")
            << QStringList{QStringLiteral("isoRadio")}
            << QStringList{QStringLiteral("isoRadio"), QStringLiteral("launchCheck")}
            << QStringLiteral("Output .ISO disk image; burn it with your regular DVD software. "
                              "Uses *much* more temporary disk space than any other option.");
        QTest::newRow("the built-in burner clears ISO 1999")
            << QStringList{QStringLiteral("iso1999Radio"), QStringLiteral("internalRadio")}
            << QStringList{QStringLiteral("internalRadio"), QStringLiteral("launchCheck")}
            << QStringLiteral("Use built-in software to burn disk. Uses minimal temporary disk "
                              "space, and is the recommended choice.");
        QTest::newRow("a set button shows its text again and stays set")
            << QStringList{QStringLiteral("udfRadio")}
            << QStringList{QStringLiteral("internalRadio"), QStringLiteral("udfRadio"),
                           QStringLiteral("launchCheck")}
            << QStringLiteral("Best choice: Allows 255-character long file names & works with "
                              "all OSes. Not supported for ISO file output.");
        QTest::newRow("Joliet")
            << QStringList{QStringLiteral("jolietRadio")}
            << QStringList{QStringLiteral("internalRadio"), QStringLiteral("jolietRadio"),
                           QStringLiteral("launchCheck")}
            << QStringLiteral("Allows 103-character long file names and 128 character paths. "
                              "Compatible with all OSes.");
        QTest::newRow("the launch check box turns over once per click")
            << QStringList{QStringLiteral("launchCheck")}
            << QStringList{QStringLiteral("internalRadio"), QStringLiteral("udfRadio")}
            << QStringLiteral("Uncheck this only if you want to save your disk layouts for "
                              "burning at a later date (for advanced users only!)");
    }

    void ClicksFollowTheCrossRules()
    {
        QFETCH(QStringList, clicks);
        QFETCH(QStringList, checked);
        QFETCH(QString, status);
        auto dlg = Open();
        for (const QString& name : clicks) {
            Click(Child<QAbstractButton>(*dlg, name.toLatin1().constData()));
        }
        // Every one of the eight buttons is checked against the row, so an extra button left on
        // also fails the row.
        for (const char* name : {"internalRadio", "irpRadio", "isoRadio", "udfRadio", "jolietRadio",
                                 "iso1999Radio", "launchCheck", "fewestKeepCheck"}) {
            QCOMPARE(Child<QAbstractButton>(*dlg, name)->isChecked(),
                     checked.contains(QString::fromLatin1(name)));
        }
        QCOMPARE(Status(*dlg), status);
        // The choices a command reads must agree with what the buttons show.
        const OutputChoices choices = dlg->GetOutputChoices();
        QCOMPARE(choices.useIso, checked.contains(QStringLiteral("isoRadio")));
        QCOMPARE(choices.launchBurner, checked.contains(QStringLiteral("launchCheck")));
    }

    void DropsAddSourcesInOrderOnEitherList()
    {
        const std::string a = temp->File("data/A/one.bin", 100);
        temp->File("data/A/sub/two.bin", 2000);
        const std::string b = temp->File("data/b.bin", 300);
        auto dlg = Open();
        auto* sources = Child<CLineList>(*dlg, "sourceList");
        // The trailing CR LF must not add an empty source.
        Drop(sources, FileUri(temp->Path("data/A")) + "\r\n");
        QTRY_COMPARE(Lines(sources), QStringList{Q(temp->Path("data/A"))});
        QCOMPARE(Status(*dlg), Q("Done adding files from " + temp->Path("data/A")));
        QCOMPARE(Child<QLabel>(*dlg, "totalLabel")->text(), QStringLiteral("0.00GB"));

        // The file list takes drops exactly as the source list does, in the drop's order.
        Drop(Child<CLineList>(*dlg, "fileList"),
             FileUri(b) + "\r\n# a comment\r\n" + FileUri(temp->Path("data/A")) + "\r\n");
        QTRY_COMPARE(sources->Lines().Count(), size_t{3});
        QCOMPARE(Lines(sources),
                 (QStringList{Q(temp->Path("data/A")), Q(b), Q(temp->Path("data/A"))}));
        QCOMPARE(dlg->Catalogue().Sources()[1].files.size(), size_t{1});
        // Each file counts 7168 bytes beyond its size: data/A's two files give 100 + 2000 + 2 *
        // 7168 = 16436, counted twice, and b.bin adds 300 + 7168, so 32872 + 7468 = 40340.
        QCOMPARE(dlg->Catalogue().TotalSize(), 2 * (100 + 2000 + 2 * 7168) + 300 + 7168);
        QVERIFY(messages.empty());

        // Something that is not a file of this machine is named, the rest is taken.
        Drop(sources, "https://example.org/x.iso\r\n" + FileUri(b) + "\r\n");
        QTRY_COMPARE(sources->Lines().Count(), size_t{4});
        QCOMPARE(messages.size(), size_t{1});
        QVERIFY(messages[0].find("https://example.org/x.iso") != std::string::npos);
    }

    // Without a file manager: the context menu's entries and the command line take the road of
    // a drop, in the order given.
    void SourcesComeFromTheMenuAndTheCommandLine()
    {
        const std::string a = temp->File("a.bin", 10);
        const std::string b = temp->File("two words.bin", 20);
        temp->File("folder/c.bin", 30);
        auto dlg = Open();
        std::vector<bool> asked;
        // The chooser gets true when a folder is asked for; the last, empty choice stands for a
        // cancelled dialog and adds nothing.
        std::vector<std::vector<std::string>> chosen = {{b, a}, {temp->Path("folder")}, {}};
        dlg->SetSourceChooser([&](bool folder) {
            asked.push_back(folder);
            std::vector<std::string> paths = chosen.front();
            chosen.erase(chosen.begin());
            return paths;
        });
        QStringList menu;
        for (QAction* action : dlg->actions()) {
            menu << action->text();
        }
        QVERIFY(menu.contains(QStringLiteral("Add files...")));
        QVERIFY(menu.contains(QStringLiteral("Add folder...")));
        Child<QAction>(*dlg, "addFilesAction")->trigger();
        Child<QAction>(*dlg, "addFolderAction")->trigger();
        Child<QAction>(*dlg, "addFilesAction")->trigger(); // cancelled
        QCOMPARE(asked, (std::vector<bool>{false, true, false}));
        QCOMPARE(Lines(Child<CLineList>(*dlg, "sourceList")),
                 (QStringList{Q(b), Q(a), Q(temp->Path("folder"))}));
        QCOMPARE(dlg->Catalogue().Sources()[2].files.size(), size_t{1});
        QVERIFY(messages.empty());

        // mavrel PATH...: every word that is no option, made absolute where the user stands.
        const std::string cwd = std::filesystem::current_path().string();
        // A word starting with '-' is dropped as an option until "--", after which "-b" is a path;
        // relative words are joined to the current directory, and a trailing slash is removed, so
        // "/x/y/" gives "/x/y".
        QCOMPARE(CSpannerApp::PathArguments({"a", "--", "-b", "/x/y/"}),
                 (std::vector<std::string>{cwd + "/a", cwd + "/-b", "/x/y"}));
        // The path is normalised as it is made absolute, so "sub/../c d" becomes cwd + "/c d".
        QCOMPARE(CSpannerApp::PathArguments({"-x", "sub/../c d"}),
                 (std::vector<std::string>{cwd + "/c d"}));
    }

    // A drop that names hundreds of paths it could not take: one box, no taller than the
    // screen, its list scrolling inside it.
    void ALongDropReportFitsTheScreen()
    {
        temp->Folder("links");
        // Each of the 400 links points at nothing, so the drop cannot take any of them and reports
        // every one.
        for (int i = 0; i < 400; ++i) {
            std::filesystem::create_symlink(temp->Path("nowhere"),
                                            temp->Path("links/broken " + std::to_string(i)));
        }
        auto dlg = Open();
        // With no handler set, the window shows its own report box, which this test measures.
        dlg->SetMessageHandler(nullptr);
        QRect box;
        int shownLines = 0;
        bool scrolls = false;
        QTimer poll;
        poll.setInterval(20);
        // Waits for a modal box other than the window itself, records its frame, counts its
        // "(broken link)" lines and whether its list scrolls, then closes it so the drop can
        // finish.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || modal == dlg.get()) {
                return;
            }
            poll.stop();
            box = modal->frameGeometry();
            if (auto* list = modal->findChild<QPlainTextEdit*>(QStringLiteral("reportList"))) {
                shownLines =
                    static_cast<int>(list->toPlainText().count(QStringLiteral("(broken link)")));
                scrolls = list->verticalScrollBar()->maximum() > 0;
            }
            qobject_cast<QDialog*>(modal)->done(0);
        });
        poll.start();
        Drop(Child<CLineList>(*dlg, "sourceList"), FileUri(temp->Path("links")));
        // QTRY_VERIFY keeps the event loop running until the poll has seen the box.
        QTRY_VERIFY(!box.isNull());
        QVERIFY(box.height() <= dlg->screen()->availableGeometry().height());
        QCOMPARE(shownLines, 400);
        QVERIFY(scrolls);
    }

    void DropsDuringACommandKeepTheirOrder()
    {
        const std::string a = temp->File("a.bin", 1);
        const std::string b = temp->File("b.bin", 2);
        const std::string c = temp->File("c.bin", 3);
        auto dlg = Open();
        auto* sources = Child<CLineList>(*dlg, "sourceList");
        bool dropped = false;
        // The window's WaitUntil keeps calling the predicate while a command waits; the first call
        // drops a and b and returns false so it is called again, and the second call ends the
        // wait.
        dlg->WaitUntil([&] {
            if (!dropped) {
                // Drops still reach a window whose command waits on another program.
                dropped = true;
                Drop(sources, FileUri(a));
                Drop(Child<CLineList>(*dlg, "fileList"), FileUri(b));
                return false;
            }
            return true;
        });
        // The drops made during the wait were queued, not applied, so the list is still empty when
        // WaitUntil returns.
        QCOMPARE(sources->Lines().Count(), size_t{0});
        // A drop right after the command comes after those that waited for it.
        Drop(sources, FileUri(c));
        QTRY_COMPARE(sources->Lines().Count(), size_t{3});
        QCOMPARE(Lines(sources), (QStringList{Q(a), Q(b), Q(c)}));
    }

    void SelectingSourcesAndDisksSwitchesTheFileList()
    {
        // Small enough that the built-in burner's UDF image, half a megabyte empty, fits 1 MB.
        for (const char* name : {"s/a.bin", "s/b.bin", "s/c.bin"}) {
            // Three files of 146,000 bytes add up to 438,000 bytes.
            temp->File(name, 146000);
        }
        auto dlg = Open();
        auto* sources = Child<CLineList>(*dlg, "sourceList");
        auto* disks = Child<CLineList>(*dlg, "diskList");
        auto* files = Child<CLineList>(*dlg, "fileList");
        Drop(sources, FileUri(temp->Path("s")));
        QTRY_COMPARE(sources->Lines().Count(), size_t{1});
        Child<QLineEdit>(*dlg, "diskSizeEdit")->setText(QStringLiteral("1"));
        Click(Child<QPushButton>(*dlg, "inOrderButton"));
        QCOMPARE(Lines(disks), QStringList{QStringLiteral("3 files, 0.0GB, unused: 1MB")});
        QCOMPARE(Child<QGroupBox>(*dlg, "diskGroup")->title(),
                 QStringLiteral("Files split into 1 Disk(s)"));
        QCOMPARE(Status(*dlg), QStringLiteral("All files split into 1 disks; unused space = 0MB."));

        ClickRow(sources, 0);
        QCOMPARE(files->Lines().Count(), size_t{3});
        // A source's file lines carry a tab before their size column.
        QVERIFY(files->Lines().Line(0).find('\t') != std::string::npos);
        QCOMPARE(Child<QGroupBox>(*dlg, "fileGroup")->title(),
                 QStringLiteral("File List   (double click files to remove)"));

        // Choosing a disk deselects the source and shows that disk's entries by their source
        // paths; the caption drops its double-click hint.
        ClickRow(disks, 0);
        QVERIFY(!sources->SelectedRow());
        QCOMPARE(Child<QGroupBox>(*dlg, "fileGroup")->title(), QStringLiteral("File List"));
        QStringList paths;
        for (const DiskEntry& entry : dlg->Plan()[0].entries) {
            paths << Q(entry.sourcePath.Str());
        }
        QCOMPARE(Lines(files), paths);

        // On a disk's files a double click removes nothing.
        ClickRow(files, 0, true);
        QCOMPARE(files->Lines().Count(), size_t{3});
        QCOMPARE(dlg->Catalogue().Sources()[0].files.size(), size_t{3});

        // On a source's files it removes the file, and the total follows.
        ClickRow(sources, 0);
        // Choosing the source again deselects the disk, which makes the file list editable once
        // more.
        QVERIFY(!disks->SelectedRow());
        ClickRow(files, 1, true);
        QCOMPARE(files->Lines().Count(), size_t{2});
        QVERIFY(!files->SelectedRow());
        QCOMPARE(dlg->Catalogue().Sources()[0].files.size(), size_t{2});
        // Two files remain, each counting 146000 + 7168 bytes, so the total is 306336.
        QCOMPARE(dlg->Catalogue().TotalSize(), 2 * (146000 + 7168));
        // The plan stays as it was packed.
        QCOMPARE(dlg->Plan()[0].entries.size(), size_t{3});
    }

    void AClickBesideTheLinesKeepsTheSelection()
    {
        const std::string a = temp->File("a.bin", 10);
        auto dlg = Open();
        auto* sources = Child<CLineList>(*dlg, "sourceList");
        auto* files = Child<CLineList>(*dlg, "fileList");
        Drop(sources, FileUri(a));
        QTRY_COMPARE(sources->Lines().Count(), size_t{1});
        ClickRow(sources, 0);
        // A click below the last line and a Control-click on the chosen row, which in a plain Qt
        // list could clear the choice, both leave row 0 chosen.
        QTest::mouseClick(sources->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(5, sources->viewport()->height() - 5));
        QCOMPARE(sources->SelectedRow(), std::optional<size_t>{0});
        QTest::mouseClick(sources->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          sources->visualRect(sources->model()->index(0, 0)).center());
        QCOMPARE(sources->SelectedRow(), std::optional<size_t>{0});
        // The file list still belongs to the source, so a double click still removes.
        ClickRow(files, 0, true);
        QCOMPARE(dlg->Catalogue().Sources()[0].files.size(), size_t{0});
    }

    void RemoveAndClearAll()
    {
        auto dlg = Open();
        auto* sources = Child<CLineList>(*dlg, "sourceList");
        auto* total = Child<QLabel>(*dlg, "totalLabel");
        Click(Child<QPushButton>(*dlg, "clearAllButton"));
        QCOMPARE(total->text(), QStringLiteral("0.00GB"));

        const std::string a = temp->File("a.bin", 10);
        const std::string b = temp->File("b.bin", 20);
        // Lines separated by LF alone are taken as well as CR LF.
        Drop(sources, FileUri(a) + "\n" + FileUri(b) + "\n");
        QTRY_COMPARE(sources->Lines().Count(), size_t{2});
        ClickRow(sources, 0);
        Click(Child<QPushButton>(*dlg, "removeButton"));
        QCOMPARE(Lines(sources), QStringList{Q(b)});
        QCOMPARE(Child<CLineList>(*dlg, "fileList")->Lines().Count(), size_t{0});
        // Nothing selected now: Remove only refreshes the total.
        Click(Child<QPushButton>(*dlg, "removeButton"));
        QCOMPARE(Lines(sources), QStringList{Q(b)});
        Click(Child<QPushButton>(*dlg, "clearAllButton"));
        QCOMPARE(sources->Lines().Count(), size_t{0});
        QCOMPARE(total->text(), QStringLiteral("0.00GB"));
    }

    void MessagesOfTheCommandsReachTheUser()
    {
        auto dlg = Open();
        // Packing with an empty list gives only the hint to add files.
        Click(Child<QPushButton>(*dlg, "keepFoldersButton"));
        QCOMPARE(messages, std::vector<std::string>{
                               "Add files to the list on the left, then press this button"});
        const std::string big = temp->File("big.bin", int64_t{2} * 1048576);
        Drop(Child<CLineList>(*dlg, "sourceList"), FileUri(big));
        QTRY_COMPARE(dlg->Catalogue().Sources().size(), size_t{1});
        Child<QLineEdit>(*dlg, "diskSizeEdit")->setText(QStringLiteral("1"));
        Click(Child<QPushButton>(*dlg, "inOrderButton"));
        // Every message is printed first, so a wrong count shows what was said.
        for (const std::string& p : messages) {
            qWarning("%s", p.c_str());
        }
        QCOMPARE(messages.size(), size_t{2});
        // The 2 MB file cannot fit a 1 MB disk; its message is the second one recorded, and the
        // disk group keeps the plain caption "Disks" as no disks were made.
        QVERIFY(messages[1].find("Cannot add file that by itself is larger than a disk") == 0);
        QCOMPARE(Child<QGroupBox>(*dlg, "diskGroup")->title(), QStringLiteral("Disks"));
    }

    void FewestDisksPacksWithItsCheckBoxAndSaysHowCloseItIs()
    {
        // Two files of 600,000 bytes in one folder and two of 400,000 in another, on disks of
        // 1 MB: file by file each big one pairs with a small one; kept together the first
        // folder fills a disk and a part, the second needs a disk of its own.
        for (int i = 0; i < 2; ++i) {
            temp->File("a/big" + std::to_string(i), 600000);
            temp->File("b/small" + std::to_string(i), 400000);
        }
        auto dlg = Open();
        Click(Child<QRadioButton>(*dlg, "irpRadio"));
        Drop(Child<CLineList>(*dlg, "sourceList"),
             FileUri(temp->Path("a")) + "\r\n" + FileUri(temp->Path("b")));
        QTRY_COMPARE(dlg->Catalogue().Sources().size(), size_t{2});
        Child<QLineEdit>(*dlg, "diskSizeEdit")->setText(QStringLiteral("1"));

        Click(Child<QPushButton>(*dlg, "fewestButton"));
        QCOMPARE(dlg->Plan().size(), size_t{2});
        QCOMPARE(Status(*dlg), QStringLiteral("Done! 2 disks, the fewest possible."));
        QCOMPARE(Child<QGroupBox>(*dlg, "diskGroup")->title(),
                 QStringLiteral("Files split into 2 Disk(s)"));

        // With the check box on, the same packing command keeps each top-level folder together and
        // must use one disk more, with folder b alone on the last disk.
        Click(Child<QCheckBox>(*dlg, "fewestKeepCheck"));
        Click(Child<QPushButton>(*dlg, "fewestButton"));
        QCOMPARE(dlg->Plan().size(), size_t{3});
        QCOMPARE(Status(*dlg), QStringLiteral("Done! 3 disks, the fewest possible with top-level "
                                              "folders kept together."));
        const DiskLayout& last = dlg->Plan().back();
        QCOMPARE(last.entries.size(), size_t{2});
        QCOMPARE(Q(last.entries[0].discPath.Str()), QStringLiteral("b/small0"));
        QVERIFY(messages.empty());
        QVERIFY(dlg->close());
        // The check box state is stored on closing.
        QVERIFY(ReadFile(profile).find("Fewest Keep Folders=1\n") != std::string::npos);
    }

    void TheWriteButtonsWriteThePlan()
    {
        // The data files sit beside the programs, where the program works from.
        QVERIFY(chdir(ProgramDirectory().c_str()) == 0);
        temp->File("s/a.bin", 600000);
        temp->File("s/b.bin", 600000);
        const std::string out = temp->Folder("out");
        auto dlg = Open();
        Child<QLineEdit>(*dlg, "directoryEdit")->setText(Q(out));
        Click(Child<QRadioButton>(*dlg, "irpRadio"));
        // The IRP output with the launch check off writes project files without starting a burner.
        Click(Child<QCheckBox>(*dlg, "launchCheck"));
        // Write Selected with no disk chosen gives one error and writes nothing.
        Click(Child<QPushButton>(*dlg, "writeSelectedButton"));
        QCOMPARE(messages, std::vector<std::string>{"Error: no compilation selected"});

        Drop(Child<CLineList>(*dlg, "sourceList"), FileUri(temp->Path("s")));
        QTRY_COMPARE(dlg->Catalogue().Sources().size(), size_t{1});
        Child<QLineEdit>(*dlg, "diskSizeEdit")->setText(QStringLiteral("1"));
        Click(Child<QPushButton>(*dlg, "inOrderButton"));
        QCOMPARE(dlg->Plan().size(), size_t{2});
        // Choosing the second disk and writing only it gives Disk_01.irp and no Disk_00.irp.
        ClickRow(Child<CLineList>(*dlg, "diskList"), 1);
        Click(Child<QPushButton>(*dlg, "writeSelectedButton"));
        QVERIFY(std::filesystem::exists(out + "/Disk_01.irp"));
        QVERIFY(!std::filesystem::exists(out + "/Disk_00.irp"));
        Click(Child<QPushButton>(*dlg, "writeAllButton"));
        QVERIFY(std::filesystem::exists(out + "/Disk_00.irp"));
        QVERIFY(std::filesystem::exists(out + "/Disk_00.txt"));
        // Still one message: both writes succeeded without anything new to report.
        QCOMPARE(messages.size(), size_t{1});
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Mavrel"));
        QVERIFY(!dlg->IsBusy());
        // Each disk's line says how its write ended.
        CLinesModel& lines = Child<CLineList>(*dlg, "diskList")->Lines();
        for (size_t row = 0; row < 2; ++row) {
            QVERIFY2(lines.Line(row).ends_with("  [written]"), lines.Line(row).c_str());
        }

        // A folder holding another set is asked about; No leaves its disks alone.
        std::vector<std::string> questions;
        bool answer = false;
        dlg->SetQuestionHandler([&](const std::string& text) {
            questions.push_back(text);
            return answer;
        });
        // An index with another Set-Id makes the folder another set's, and Disk_00.irp stands for
        // one of its disks.
        WriteFile(out + "/Set_Index.txt", "Mavrel set index 1\nSet-Id: "
                                          "0123456789abcdef0123456789abcdef\n");
        WriteFile(out + "/Disk_00.irp", "theirs");
        Click(Child<QPushButton>(*dlg, "writeAllButton"));
        QCOMPARE(questions.size(), size_t{1});
        QVERIFY(questions[0].find("holds disks of another set") != std::string::npos);
        // The question was answered No, so the other set's file is left as it was.
        QCOMPARE(ReadFile(out + "/Disk_00.irp"), std::string("theirs"));
        answer = true;
        Click(Child<QPushButton>(*dlg, "writeAllButton"));
        QCOMPARE(questions.size(), size_t{2});
        QVERIFY(ReadFile(out + "/Disk_00.irp") != "theirs");
    }

    // Packed to the byte as UDF images, then written as a burning project: measured again and
    // refused with a message before anything is written.
    void APlanWrittenAsAnotherFormatIsMeasuredAgain()
    {
        QVERIFY(chdir(ProgramDirectory().c_str()) == 0);
        // 600 empty files in a 1 MB disk; packing for UDF gives at least two disks, and the same
        // disks no longer fit once measured as a burning project.
        for (int i = 0; i < 600; ++i) {
            temp->File("s/f" + std::to_string(i), 0);
        }
        const std::string out = temp->Folder("out");
        auto dlg = Open();
        Child<QLineEdit>(*dlg, "directoryEdit")->setText(Q(out));
        Click(Child<QRadioButton>(*dlg, "udfRadio"));
        Drop(Child<CLineList>(*dlg, "sourceList"), FileUri(temp->Path("s")));
        QTRY_COMPARE(dlg->Catalogue().Sources().size(), size_t{1});
        Child<QLineEdit>(*dlg, "diskSizeEdit")->setText(QStringLiteral("1"));
        Click(Child<QPushButton>(*dlg, "fewestButton"));
        QVERIFY(dlg->Plan().size() >= 2);
        Click(Child<QRadioButton>(*dlg, "irpRadio"));
        Click(Child<QCheckBox>(*dlg, "launchCheck"));
        Click(Child<QPushButton>(*dlg, "writeAllButton"));
        QCOMPARE(messages.size(), size_t{1});
        QVERIFY(messages[0].find("Written as a burning project, these disks no longer fit the "
                                 "Disk Size of 1 MB:\nDisk_00 would take ") != std::string::npos);
        QCOMPARE(Status(*dlg),
                 QStringLiteral("Nothing was written: the plan does not fit the chosen format."));
        // The check happens before any disk is written, so the output folder stays empty.
        QVERIFY(std::filesystem::is_empty(out));
    }

    // Names Joliet will cut are shown in one box before the disk is written: Cancel leaves
    // the disk unwritten, "Write anyway" (the default button) writes it.
    void NamesTheDiscChangesAreAskedAboutFirst()
    {
        QVERIFY(chdir(ProgramDirectory().c_str()) == 0);
        // A 124-character name, longer than Joliet keeps, so writing the disk must show one name
        // change.
        const std::string longName = std::string(120, 'b') + ".txt";
        temp->File("s/" + longName, 1000);
        temp->File("s/short.txt", 1000);
        const std::string out = temp->Folder("out");
        auto dlg = Open();
        Child<QLineEdit>(*dlg, "directoryEdit")->setText(Q(out));
        Click(Child<QRadioButton>(*dlg, "isoRadio"));
        Click(Child<QRadioButton>(*dlg, "jolietRadio"));
        Click(Child<QCheckBox>(*dlg, "launchCheck"));
        Drop(Child<CLineList>(*dlg, "sourceList"), FileUri(temp->Path("s")));
        QTRY_COMPARE(dlg->Catalogue().Sources().size(), size_t{1});
        Click(Child<QPushButton>(*dlg, "inOrderButton"));

        // Runs the write twice, once answering Cancel and once Write anyway, checking the same box
        // each time.
        for (const QString& answer : {QStringLiteral("Cancel"), QStringLiteral("Write anyway")}) {
            QString shown;
            QString details;
            QString defaultButton;
            QTimer poll;
            // Waits for the box named nameChangesBox, saves its text, details and default button,
            // then presses the button whose text matches this round's answer.
            connect(&poll, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr || box->objectName() != QLatin1String("nameChangesBox")) {
                    return;
                }
                poll.stop();
                shown = box->text();
                details = box->detailedText();
                defaultButton = box->defaultButton()->text();
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == answer) {
                        button->click();
                    }
                }
            });
            poll.start(20);
            Click(Child<QPushButton>(*dlg, "writeAllButton"));
            QTRY_VERIFY(!dlg->IsBusy());
            QCOMPARE(defaultButton, QStringLiteral("Write anyway"));
            QVERIFY2(shown.startsWith(
                         QStringLiteral("Disk_00: the disc's file systems will change 1 name;")),
                     qPrintable(shown));
            // Shortened in the middle in the box, whole in its details.
            QVERIFY2(shown.contains(QStringLiteral("Joliet: s/bbbb")), qPrintable(shown));
            // In the box the long name is cut in the middle; the details give both the whole name
            // and the whole new name.
            QVERIFY(shown.contains(QStringLiteral("b.txt\n      -> bbbb")));
            QVERIFY(details.contains(QStringLiteral("Joliet: s/") + Q(longName) +
                                     QStringLiteral(" -> ") + QString(100, QLatin1Char('b')) +
                                     QStringLiteral(".txt")));
            QVERIFY(!shown.contains(QStringLiteral("short.txt")));
            QCOMPARE(Exists(out + "/Disk_00.iso"), answer != QStringLiteral("Cancel"));
            if (answer == QStringLiteral("Cancel")) {
                // Cancel leaves neither the image nor the disk's text file behind.
                QVERIFY(!Exists(out + "/Disk_00.txt"));
                QCOMPARE(Status(*dlg), QStringLiteral("Disk_00 was not written: cancelled."));
            }
        }
        QVERIFY(messages.empty());
    }

    void ASavedPlanOpensAsItWasAndWrites()
    {
        QVERIFY(chdir(ProgramDirectory().c_str()) == 0);
        temp->File("s/a.bin", 600000);
        temp->File("s/b.bin", 600000);
        temp->File("t/c.bin", 1000);
        const std::string out = temp->Folder("out");
        const std::string planFile = temp->Path("plan.json");
        auto dlg = Open();
        std::string chosen;
        std::vector<bool> asked;
        // Records whether each request was to save (true) or to open (false), and always answers
        // with the current chosen path.
        dlg->SetFileChooser([&](bool saving) {
            asked.push_back(saving);
            return chosen;
        });
        auto* savePlan = Child<QAction>(*dlg, "savePlanAction");
        auto* openPlan = Child<QAction>(*dlg, "openPlanAction");
        auto* diskList = Child<CLineList>(*dlg, "diskList");
        auto* diskSize = Child<QLineEdit>(*dlg, "diskSizeEdit");
        QVERIFY(!savePlan->isEnabled());

        Child<QLineEdit>(*dlg, "directoryEdit")->setText(Q(out));
        Click(Child<QRadioButton>(*dlg, "irpRadio"));
        Click(Child<QRadioButton>(*dlg, "jolietRadio"));
        Click(Child<QCheckBox>(*dlg, "launchCheck"));
        Drop(Child<CLineList>(*dlg, "sourceList"), FileUri(temp->Path("s")));
        QTRY_COMPARE(dlg->Catalogue().Sources().size(), size_t{1});
        diskSize->setText(QStringLiteral("1"));
        Click(Child<QPushButton>(*dlg, "inOrderButton"));
        const QStringList planned = Lines(diskList);
        QCOMPARE(planned.size(), 2);
        QVERIFY(savePlan->isEnabled());
        // The Disk Size edited after packing does not change what the plan was made for.
        diskSize->setText(QStringLiteral("700"));
        chosen = planFile;
        savePlan->trigger();
        const std::string json = ReadFile(planFile);
        QVERIFY(json.find("\"diskSize\": 1048576,") != std::string::npos);
        QVERIFY(json.find("\"backend\": \"irp\", \"format\": \"joliet\"") != std::string::npos);
        QVERIFY(json.find("All files split into 2 disks") != std::string::npos);

        // Another plan and other choices on show, then the saved one again.
        Click(Child<QPushButton>(*dlg, "clearAllButton"));
        Drop(Child<CLineList>(*dlg, "sourceList"), FileUri(temp->Path("t")));
        QTRY_COMPARE(dlg->Catalogue().Sources().size(), size_t{1});
        Click(Child<QPushButton>(*dlg, "inOrderButton"));
        QCOMPARE(dlg->Plan().size(), size_t{1});
        Click(Child<QRadioButton>(*dlg, "isoRadio"));
        Click(Child<QRadioButton>(*dlg, "iso1999Radio"));
        openPlan->trigger();
        QCOMPARE(Lines(diskList), planned);
        QCOMPARE(Child<QGroupBox>(*dlg, "diskGroup")->title(),
                 QStringLiteral("Files split into 2 Disk(s)"));
        QCOMPARE(diskSize->text(), QStringLiteral("1"));
        QVERIFY(Child<QRadioButton>(*dlg, "irpRadio")->isChecked());
        QVERIFY(Child<QRadioButton>(*dlg, "jolietRadio")->isChecked());
        QVERIFY(!Child<QCheckBox>(*dlg, "launchCheck")->isChecked());
        QCOMPARE(asked, (std::vector<bool>{true, false}));
        // The opened plan keeps the saved set id rather than making a new one.
        QVERIFY(json.find("\"setId\": \"" + dlg->PlanIdentity().setId + "\"") != std::string::npos);

        // Saved again, the opened plan gives the same file.
        chosen = temp->Path("again.json");
        savePlan->trigger();
        // Saving the opened plan again gives the same bytes as the first save.
        QCOMPARE(ReadFile(chosen), json);

        Click(Child<QPushButton>(*dlg, "writeAllButton"));
        QVERIFY(std::filesystem::exists(out + "/Disk_00.irp"));
        QVERIFY(std::filesystem::exists(out + "/Disk_01.irp"));
        // The set index written with the disks carries the opened plan's set id.
        QVERIFY(ReadFile(out + "/Set_Index.txt").find(dlg->PlanIdentity().setId) !=
                std::string::npos);
        QVERIFY(messages.empty());
    }

    void ABadPlanFileChangesNothing()
    {
        temp->File("s/a.bin", 1000);
        const std::string saved = temp->Path("good.json");
        auto dlg = Open();
        std::string chosen;
        dlg->SetFileChooser([&](bool) { return chosen; });
        Drop(Child<CLineList>(*dlg, "sourceList"), FileUri(temp->Path("s")));
        QTRY_COMPARE(dlg->Catalogue().Sources().size(), size_t{1});
        Click(Child<QPushButton>(*dlg, "inOrderButton"));
        chosen = saved;
        Child<QAction>(*dlg, "savePlanAction")->trigger();
        const std::string json = ReadFile(saved);
        QVERIFY(!json.empty());
        const QStringList lines = Lines(Child<CLineList>(*dlg, "diskList"));
        const std::string setId = dlg->PlanIdentity().setId;
        // The field is changed so the test can show that a failed open does not touch it.
        Child<QLineEdit>(*dlg, "diskSizeEdit")->setText(QStringLiteral("650"));
        chosen = temp->Path("gone/plan.json");
        Child<QAction>(*dlg, "savePlanAction")->trigger();
        QCOMPARE(messages.size(), size_t{1});
        // A save into a folder that does not exist fails with a message and creates no file.
        QVERIFY(messages[0].rfind("Cannot save the plan to " + chosen + ": ", 0) == 0);
        QVERIFY(!Exists(chosen));

        // One MB more than the Disk Size field takes.
        WriteFile(temp->Path("large.json"),
                  "{\"diskSize\": 4398046511104" + json.substr(json.find(',')));
        WriteFile(temp->Path("cut.json"), json.substr(0, json.size() / 2));
        // The reason for a missing file is empty, so only the message's opening words are checked
        // for it.
        const std::vector<std::pair<std::string, std::string>> cases = {
            {temp->Path("missing.json"), ""},
            {temp->Path("cut.json"), "it is not JSON"},
            {temp->Path("large.json"), "its \"diskSize\" is larger than 4194303 MB"},
        };
        for (const auto& [file, reason] : cases) {
            messages.clear();
            chosen = file;
            Child<QAction>(*dlg, "openPlanAction")->trigger();
            QCOMPARE(messages.size(), size_t{1});
            const std::string lead = "Cannot open the plan " + file + ": ";
            QVERIFY2(messages[0].rfind(lead + reason, 0) == 0, messages[0].c_str());
            // After each failed open the disk lines, the set id and the disk size field are still
            // as they were.
            QCOMPARE(Lines(Child<CLineList>(*dlg, "diskList")), lines);
            QCOMPARE(dlg->PlanIdentity().setId, setId);
            QCOMPARE(Child<QLineEdit>(*dlg, "diskSizeEdit")->text(), QStringLiteral("650"));
        }
        // Cancelling the dialog does nothing at all.
        messages.clear();
        chosen.clear();
        // An empty path stands for a cancelled dialog: no message and no change.
        Child<QAction>(*dlg, "openPlanAction")->trigger();
        QVERIFY(messages.empty());
        QCOMPARE(dlg->PlanIdentity().setId, setId);
    }

    void FocusShowsCaptionsAndHints()
    {
        auto dlg = Open();
        auto* fileGroup = Child<QGroupBox>(*dlg, "fileGroup");
        Child<CLineList>(*dlg, "diskList")->setFocus();
        // QTRY_COMPARE waits, since the caption changes when the focus event is handled rather
        // than during setFocus.
        QTRY_COMPARE(fileGroup->title(), QStringLiteral("File List"));
        Child<CLineList>(*dlg, "sourceList")->setFocus();
        QTRY_COMPARE(fileGroup->title(),
                     QStringLiteral("File List   (double click files to remove)"));
        Child<QLineEdit>(*dlg, "diskSizeEdit")->setFocus();
        QTRY_COMPARE(Status(*dlg),
                     QStringLiteral("CD: 700; DVD: 4481; DVD-Dual Layer: 8150; BD-R 23790"));
        Child<QLineEdit>(*dlg, "directoryEdit")->setFocus();
        QTRY_COMPARE(Status(*dlg), QStringLiteral("Enter the directory where you wish to save "
                                                  "temporary files. This directory must already "
                                                  "exist."));
    }

    void TheSearchReadsTheModifierKeysAsTheyAre()
    {
        auto dlg = Open();
        QWindow* window = dlg->windowHandle();
        // Key events are sent to the QWindow, and GetModifierKeys must follow each press and
        // release: Shift and Control down, then Shift up, then Control up.
        QTest::keyPress(window, Qt::Key_Shift, Qt::ShiftModifier);
        QTest::keyPress(window, Qt::Key_Control, Qt::ShiftModifier | Qt::ControlModifier);
        ModifierKeys keys = dlg->GetModifierKeys();
        QVERIFY(keys.shift);
        QVERIFY(keys.ctrl);
        QTest::keyRelease(window, Qt::Key_Shift, Qt::ControlModifier);
        keys = dlg->GetModifierKeys();
        QVERIFY(!keys.shift);
        QVERIFY(keys.ctrl);
        QTest::keyRelease(window, Qt::Key_Control, Qt::NoModifier);
        QVERIFY(!dlg->GetModifierKeys().ctrl);
    }

    void TheLastStatusTextOfABurstShows()
    {
        auto dlg = Open();
        auto* line = Child<CStatusLine>(*dlg, "statusLine");
        // A thousand updates in a row; the line must end on the last one once events have run.
        for (int i = 0; i < 1000; ++i) {
            dlg->SetStatus("file " + std::to_string(i));
        }
        QTRY_COMPARE(line->Text(), QStringLiteral("file 999"));
    }

    void TheStatusLinePaintsWhileACommandHoldsTheThread()
    {
        auto dlg = Open();
        auto* line = Child<CStatusLine>(*dlg, "statusLine");
        QString during;
        // Inside a command's wait the status line must already read the newest text, without
        // returning to the event loop.
        dlg->WaitUntil([&] {
            dlg->SetStatus("scanning /a");
            QThread::msleep(20);
            dlg->SetStatus("scanning /b");
            during = line->Text();
            return true;
        });
        QCOMPARE(during, QStringLiteral("scanning /b"));
    }

    void AStatusBurstPaintsAtMostOncePerFrame()
    {
        auto dlg = Open();
        auto* line = Child<CStatusLine>(*dlg, "statusLine");
        CPaintCounter counter;
        // Paints are only counted from here, so those made while the window opened are left out.
        line->installEventFilter(&counter);
        int paints = 0;
        qint64 elapsedMs = 0;
        dlg->WaitUntil([&] {
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < 20000; ++i) {
                dlg->SetStatus("file " + std::to_string(i));
            }
            elapsedMs = clock.elapsed();
            paints = counter.paints;
            return true;
        });
        QVERIFY(paints >= 1);
        // About one paint for each 16 ms frame, plus two to spare: a burst lasting 100 ms may
        // paint at most 8 times, and at least one paint must happen during the burst itself.
        QVERIFY2(paints <= elapsedMs / 16 + 2,
                 qPrintable(QStringLiteral("%1 paints in %2 ms").arg(paints).arg(elapsedMs)));
        QCOMPARE(line->Text(), QStringLiteral("file 19999"));
    }

    void ACloseRequestWaitsForTheCommand()
    {
        auto dlg = Open();
        bool asked = false;
        bool closed = true;
        dlg->WaitUntil([&] {
            if (!asked) {
                asked = true;
                // A close asked for during a command returns false and leaves the window open;
                // once the command is over, close succeeds.
                closed = dlg->close();
                return false;
            }
            return true;
        });
        QVERIFY(asked);
        QVERIFY(!closed);
        QVERIFY(dlg->isVisible());
        QVERIFY(!dlg->IsBusy());
        QVERIFY(dlg->close());
    }

    void KeysDuringACommandDoNotEndTheWindow()
    {
        auto dlg = Open();
        QElapsedTimer clock;
        clock.start();
        bool pressed = false;
        dlg->WaitUntil([&] {
            if (!pressed) {
                // A key that reaches the window while a command holds it.
                qt_handleKeyEvent(dlg->windowHandle(), QEvent::KeyPress, Qt::Key_Escape,
                                  Qt::NoModifier);
                qt_handleKeyEvent(dlg->windowHandle(), QEvent::KeyRelease, Qt::Key_Escape,
                                  Qt::NoModifier);
                pressed = true;
            }
            return clock.elapsed() > 400;
        });
        QCoreApplication::processEvents();
        QVERIFY(dlg->isVisible());
        // Once the command is over, the window takes keys again.
        qt_handleKeyEvent(dlg->windowHandle(), QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::processEvents();
        QVERIFY(!dlg->isVisible());
    }

    void OutputDirectoryGetsAClosingSlash_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("without") << QStringLiteral("/tmp") << QStringLiteral("/tmp/");
        QTest::newRow("with") << QStringLiteral("/tmp/") << QStringLiteral("/tmp/");
        // An empty field becomes "/", the root, rather than an empty path.
        QTest::newRow("empty is the root") << QString() << QStringLiteral("/");
    }

    void OutputDirectoryGetsAClosingSlash()
    {
        QFETCH(QString, field);
        QFETCH(QString, expected);
        auto dlg = Open();
        Child<QLineEdit>(*dlg, "directoryEdit")->setText(field);
        QCOMPARE(Q(dlg->GetOutputDirectory()), expected);
    }

    void HelpOpensTheAddressOfTheProfile()
    {
        WriteFile(profile, "[Setup]\nHelp URL=mavrel-test://manual\n");
        auto dlg = Open();
        // The profile's Help URL opens once as the window opens and again on Help, and is kept in
        // the profile on closing.
        QCOMPARE(urls, QStringList{QStringLiteral("mavrel-test://manual")});
        Click(Child<QPushButton>(*dlg, "helpButton"));
        QCOMPARE(urls.size(), 2);
        QVERIFY(dlg->close());
        QVERIFY(ReadFile(profile).find("Help URL=mavrel-test://manual\n") != std::string::npos);

        // An empty Help URL opens nothing, neither as the window opens nor on Help.
        WriteFile(profile, "[Setup]\nHelp URL=\n");
        urls.clear();
        auto quiet = Open();
        Click(Child<QPushButton>(*quiet, "helpButton"));
        QVERIFY(urls.isEmpty());
    }

    void TheManualsAddressNamesExactlyItsFile()
    {
        const std::string path = "/opt/C# tools/100%/r\xc3\xa9sum\xc3\xa9?.html";
        const std::string url = FileUrl(path);
        // Every character that would end or change a file URL is percent-encoded, and the UTF-8
        // bytes are encoded one by one.
        QCOMPARE(Q(url),
                 QStringLiteral("file:///opt/C%23%20tools/100%25/r%C3%A9sum%C3%A9%3F.html"));
        // Read back as the desktop's opener reads it, and through our own drop parser.
        QCOMPARE(QUrl(Q(url)).toLocalFile(), Q(path));
        // QUrl and ParseUriList must both give back the same path, byte for byte.
        QCOMPARE(ParseUriList(QByteArray::fromStdString(url), QString()).paths,
                 std::vector<std::string>{path});
    }

    void UriListsGiveLocalPathsInOrder_data()
    {
        QTest::addColumn<QByteArray>("uriList");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<int>("refused");
        QTest::newRow("escapes and CR LF")
            << QByteArray("file:///tmp/a%20b\r\nfile:///tmp/c%25d\r\n")
            << QStringList{QStringLiteral("/tmp/a b"), QStringLiteral("/tmp/c%d")} << 0;
        QTest::newRow("comments and blank lines")
            << QByteArray("# from a file manager\r\n\r\nfile:///x\r\n")
            << QStringList{QStringLiteral("/x")} << 0;
        QTest::newRow("this machine by name")
            << QByteArray("file://localhost/y\nfile:/z\n")
            << QStringList{QStringLiteral("/y"), QStringLiteral("/z")} << 0;
        QTest::newRow("others refused")
            << QByteArray("file://far/share/x\nhttps://example.org/a\nsmb://srv/b\n")
            << QStringList{} << 3;
        // A line with an escaped NUL is refused as a whole, while the next line is still taken.
        QTest::newRow("an escaped NUL is no name")
            << QByteArray("file:///tmp/a%00/../etc\nfile:///tmp/b\n")
            << QStringList{QStringLiteral("/tmp/b")} << 1;
    }

    void UriListsGiveLocalPathsInOrder()
    {
        QFETCH(QByteArray, uriList);
        QFETCH(QStringList, paths);
        QFETCH(int, refused);
        // The second argument is passed here as "here"; the rows only check the paths kept and how
        // many entries were refused.
        const DroppedUris dropped = ParseUriList(uriList, QStringLiteral("here"));
        QStringList got;
        for (const std::string& path : dropped.paths) {
            got << Q(path);
        }
        QCOMPARE(got, paths);
        QCOMPARE(static_cast<int>(dropped.refused.size()), refused);
    }

    // For a person's look: run under a real display with MAVREL_SHOT_DIR set.
    void Screenshot()
    {
        const QString folder = qEnvironmentVariable("MAVREL_SHOT_DIR");
        if (folder.isEmpty()) {
            // Skipped unless MAVREL_SHOT_DIR is set, so an ordinary test run writes no pictures.
            QSKIP("set MAVREL_SHOT_DIR to save a picture of the window with a packed plan");
        }
        for (int i = 0; i < 14; ++i) {
            temp->File("Archive/Photos/2019/IMG_" + std::to_string(4100 + i) + ".jpg",
                       int64_t{90 + 7 * i} * 1048576);
        }
        temp->File("Archive/Photos/2020/Wedding album with a rather long name/cover.png",
                   int64_t{12} * 1048576);
        temp->File("Archive/Documents/tax-2019.pdf", int64_t{3} * 1048576);
        temp->File("Archive/Documents/letters.odt", 400000);
        temp->File("Archive/backup.tar", int64_t{610} * 1048576);
        temp->Folder("Archive/Empty folder");
        auto dlg = Open();
        Drop(Child<CLineList>(*dlg, "sourceList"),
             FileUri(temp->Path("Archive/Photos")) + "\r\n" +
                 FileUri(temp->Path("Archive/Documents")) + "\r\n" +
                 FileUri(temp->Path("Archive/backup.tar")) + "\r\n" +
                 FileUri(temp->Path("Archive/Empty folder")) + "\r\n");
        QTRY_COMPARE(dlg->Catalogue().Sources().size(), size_t{4});
        Child<QLineEdit>(*dlg, "diskSizeEdit")->setText(QStringLiteral("700"));
        Click(Child<QPushButton>(*dlg, "inOrderButton"));
        ClickRow(Child<CLineList>(*dlg, "sourceList"), 0);
        ClickRow(Child<CLineList>(*dlg, "diskList"), 1);
        // Waits for the milliseconds in MAVREL_SHOT_WAIT, or not at all when it is unset, before
        // the first picture.
        QTest::qWait(qEnvironmentVariableIntValue("MAVREL_SHOT_WAIT"));
        QVERIFY(dlg->grab().save(folder + QStringLiteral("/window.png")));
        ClickRow(Child<CLineList>(*dlg, "sourceList"), 0);
        QVERIFY(dlg->grab().save(folder + QStringLiteral("/window-source.png")));
        dlg->resize(1, 1);
        QTest::qWait(200);
        QVERIFY(dlg->grab().save(folder + QStringLiteral("/window-smallest.png")));
    }

    // Pictures of the boxes: the close question, and a drop report of many lines.
    void BoxShots()
    {
        const QString folder = qEnvironmentVariable("MAVREL_SHOT_DIR");
        if (folder.isEmpty()) {
            QSKIP("set MAVREL_SHOT_DIR to save pictures of the boxes");
        }
        const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
        temp->Folder("links");
        for (int i = 0; i < 300; ++i) {
            std::filesystem::create_symlink(
                temp->Path("nowhere"),
                temp->Path("links/IMG_" + std::to_string(4100 + i) + " (copy).jpg"));
        }
        temp->File("Archive/a.bin", 1000);
        auto dlg = Open();
        // With both handlers removed, the window opens its own boxes, which the poll grabs.
        dlg->SetMessageHandler(nullptr);
        dlg->SetCloseQuestion(nullptr);
        QStringList saved;
        QTimer poll;
        poll.setInterval(50);
        // Saves a picture of each modal box other than the window, named by its objectName and the
        // scale factor, then closes it so the test goes on.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || modal == dlg.get()) {
                return;
            }
            const QString name = folder + QStringLiteral("/mavrel-") + modal->objectName() +
                                 QStringLiteral("-x") + scale + QStringLiteral(".png");
            modal->grab().save(name);
            saved << name;
            modal->close();
        });
        poll.start();
        Drop(Child<CLineList>(*dlg, "sourceList"),
             FileUri(temp->Path("Archive")) + "\r\n" + FileUri(temp->Path("links")));
        // The first box is the report of the 300 broken links the drop could not take.
        QTRY_COMPARE(saved.size(), 1);
        Child<QLineEdit>(*dlg, "diskSizeEdit")->setText(QStringLiteral("700"));
        Click(Child<QPushButton>(*dlg, "inOrderButton"));
        auto* sources = Child<CLineList>(*dlg, "sourceList");
        sources->setFocus();
        // With a plan on show, Escape asks the close question; the poll closes that box, and the
        // window stays open.
        QTest::keyClick(sources, Qt::Key_Escape);
        QCOMPARE(saved.size(), 2);
        QVERIFY(dlg->isVisible());
        QVERIFY(dlg->grab().save(folder + QStringLiteral("/mavrel-window-x") + scale +
                                 QStringLiteral(".png")));
    }

    void TheSizeColumnIsTheLastTabBeforeASize_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("tab");
        QTest::newRow("K") << QStringLiteral("/a/b.txt\t         0 K") << 8;
        QTest::newRow("M") << QStringLiteral("/a/b.iso\t   4400.5 M") << 8;
        // The tab inside the name is at 4 and the one before the size at 6, so the last tab
        // followed by a size is chosen.
        QTest::newRow("a tab in the name") << QStringLiteral("/a/x\ty\t        12 K") << 6;
        // A line without a size after its last tab gives -1, even when the path holds a tab.
        QTest::newRow("a disk's path with a tab") << QStringLiteral("/a/x\ty") << -1;
        QTest::newRow("a disk's path") << QStringLiteral("/a/x") << -1;
    }

    void TheSizeColumnIsTheLastTabBeforeASize()
    {
        QFETCH(QString, line);
        QFETCH(int, tab);
        QCOMPARE(SizeColumnTab(line), qsizetype(tab));
    }

    void NamesKeepTheirBytes()
    {
        // A name that is not UTF-8 must reach the scan byte for byte.
        const DroppedUris dropped = ParseUriList("file:///tmp/caf%E9%FF\n", QString());
        QCOMPARE(dropped.paths, std::vector<std::string>{"/tmp/caf\xe9\xff"});
    }
};

QTEST_MAIN(CTestSpannerDlg)
#include "test_spanner_dlg.moc"
