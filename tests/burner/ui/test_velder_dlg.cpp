// Korvex's window driven as a user would: the hand-off from Mavrel burned to an image read back
// with 7z, the states around a burn, the capacity figures, the progress display, the file list,
// and closing during a burn.

#include "burner/device/CDiscFormatData.h"
#include "burner/ui/CFileListBox.h"
#include "burner/ui/CVelderDlg.h"
#include "platform/recording/ScriptedRecorder.h"
#include "platform/widgets/CDialogUnits.h"
#include "platform/widgets/MessageBoxRoom.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProgram.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>
#include <unistd.h>

namespace {

// One box the window asked to show: its kind and text, kept in the order the handler received
// them.
struct SBox
{
    CVelderDlg::EBox kind;
    std::string text;
};

// Free sectors whose bytes, as the window counts them, leave `remainder` modulo a block.
int32_t FreeSectorsWithRemainder(uint64_t remainder)
{
    // Searches upward from 1000 and returns the first count whose free bytes leave the remainder
    // asked for. With 256, the free space equals exactly what the ISO rule counts for a file of (k
    // - 1) * 2048 bytes.
    for (int32_t sectors = 1000;; ++sectors) {
        const auto bytes = static_cast<uint64_t>(sectors * kBytesPerFreeSector);
        if (bytes % kSectorBytes == remainder) {
            return sectors;
        }
    }
}

// Events of a long write, so a burn stays at work while the test looks at the window.
std::vector<WriteProgress> WritingEvents(int count)
{
    // Each event is a writing event over `count` sectors, with lastWrittenLba from 0 to count - 1,
    // so the progress rises by one sector per event.
    std::vector<WriteProgress> events;
    for (int i = 0; i < count; ++i) {
        WriteProgress event;
        event.action = kActionWriting;
        event.sectorCount = count;
        event.lastWrittenLba = i;
        events.push_back(event);
    }
    return events;
}

// Whether anything is drawn on the image's ground colour.
bool HasInk(const QImage& image)
{
    // Compares every pixel with the top-left one and returns at the first difference. An empty
    // image gives false.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != image.pixel(0, 0)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

class CTestVelderDlg : public QObject
{
    Q_OBJECT

private:
    // A new folder, service and recorder are made by init for each test and released by cleanup.
    std::unique_ptr<CTempFolder> temp;
    std::unique_ptr<CScriptedRecorderService> service;
    std::shared_ptr<ScriptedRecorderState> recorder;
    std::vector<SBox> boxes;
    // The handler in Open takes answers from the front of this queue; once it is empty, every box
    // is answered true.
    std::vector<bool> answers; // given to the boxes in turn; then true

    std::unique_ptr<CVelderDlg> Open(const std::vector<std::string>& args,
                                     IRecorderService* recorders)
    {
        // Records every box, then answers it from the queue. Initialize gets the parsed arguments
        // before show. Tests pass nullptr as recorders to run without the scripted service; the
        // window then lists image recorders unless a real drive is listed first, which those tests
        // check for.
        auto dlg = std::make_unique<CVelderDlg>(recorders);
        dlg->SetMessageHandler([this](CVelderDlg::EBox kind, const std::string& text) {
            boxes.push_back({kind, text});
            if (answers.empty()) {
                return true;
            }
            const bool answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        });
        dlg->Initialize(ParseCommandLine(args));
        dlg->show();
        return dlg;
    }
    std::unique_ptr<CVelderDlg> OpenScripted(const std::vector<std::string>& args = {})
    {
        return Open(args, service.get());
    }

    template <typename T> static T* Child(CVelderDlg& dlg, const char* name)
    {
        // qFatal ends the run when a control is not found, so a renamed control fails at once
        // rather than through a null pointer.
        T* child = dlg.findChild<T*>(QString::fromLatin1(name));
        if (!child) {
            qFatal("no control %s", name);
        }
        return child;
    }
    static void Click(CVelderDlg& dlg, const char* name)
    {
        QTest::mouseClick(Child<QPushButton>(dlg, name), Qt::LeftButton);
    }
    static QString Status(CVelderDlg& dlg) { return Child<QLabel>(dlg, "statusText")->text(); }
    static QString Capacity(CVelderDlg& dlg) { return Child<QLabel>(dlg, "capacityText")->text(); }
    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const SBox& box : boxes) {
            texts.push_back(box.text);
        }
        return texts;
    }

    void AddFile(CVelderDlg& dlg, const std::string& path)
    {
        // Replaces the file chooser with one that returns `path`, then presses Add Files, so no
        // dialog opens.
        dlg.SetFileChooser([path] { return path; });
        Click(dlg, "addFilesButton");
    }

    // Which of the controls that a burn locks are enabled, and the Burn button's caption.
    static QString StateOf(CVelderDlg& dlg)
    {
        // The caption comes first, then " +" or " -" for each of eight controls in a fixed order,
        // then " !name" for each of the other seven that is disabled. kBusy, for example, reads
        // Cancel with all eight disabled and none of the seven.
        QString state = Child<QPushButton>(dlg, "burnButton")->text();
        for (const char* name : {"deviceCombo", "fileList", "addFilesButton", "addFolderButton",
                                 "removeButton", "labelEdit", "finalizeCheck", "ejectCheck"}) {
            QWidget* control = dlg.findChild<QWidget*>(QString::fromLatin1(name));
            state += control->isEnabled() ? QStringLiteral(" +") : QStringLiteral(" -");
        }
        for (const char* name : {"isoCheck", "jolietCheck", "udfCheck", "readDiscButton",
                                 "verifyCheck", "speedCombo", "burnButton"}) {
            if (!dlg.findChild<QWidget*>(QString::fromLatin1(name))->isEnabled()) {
                state += QStringLiteral(" !") + QString::fromLatin1(name);
            }
        }
        return state;
    }
    // Idle as the window starts (Remove follows the selection), and after a burn or a failed
    // query has ended (Remove stays enabled).
    static inline const QString kFresh = QStringLiteral("Burn + + + + - + + +");
    // kFresh differs from kIdle only in the fifth mark, the Remove button.
    static inline const QString kIdle = QStringLiteral("Burn + + + + + + + +");
    static inline const QString kBusy = QStringLiteral("Cancel - - - - - - - -");

private slots:
    void init()
    {
        // Points the lock folder, HOME and the profile into the test's folder. No user settings
        // are read or written, and a profile saved by one window can be read back by a later
        // window in the same test.
        temp = std::make_unique<CTempFolder>();
        qputenv("KORVEX_LOCK_DIR", QByteArray::fromStdString(temp->Path("locks")));
        qputenv("HOME", QByteArray::fromStdString(temp->path));
        qputenv("KORVEX_INI", QByteArray::fromStdString(temp->Path("korvex.ini")));
        service = std::make_unique<CScriptedRecorderService>();
        recorder = service->AddRecorder("scripted:0");
        boxes.clear();
        answers.clear();
    }

    void cleanup()
    {
        // The recorder and the service are released before the folder is removed.
        recorder.reset();
        service.reset();
        temp.reset();
    }

    // A box of a short text is still wide enough for its caption. KORVEX_SHOTS names a folder
    // for a picture of it.
    void AShortBoxLeavesRoomForItsCaption()
    {
        // A singleShot of 0 fires inside the event loop of the modal box that Initialize opens. It
        // reads the box's text and width, works out the width wanted in dialog units, then clicks
        // OK so that Initialize can return. If no box is shown, text stays empty and the
        // comparison fails.
        CVelderDlg dlg(service.get());
        int width = 0;
        int wanted = 0;
        QString text;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            text = box->text();
            width = box->width();
            wanted = CDialogUnits(box->fontMetrics()).X(kMessageBoxMinWidthUnits);
            if (const QByteArray shots = qgetenv("KORVEX_SHOTS"); !shots.isEmpty()) {
                box->grab().save(QString::fromLocal8Bit(shots) +
                                 QStringLiteral("/illegal-option-box.png"));
            }
            box->button(QMessageBox::Ok)->click();
        });
        // No message handler is set on this window, so the illegal option gets a real QMessageBox.
        dlg.Initialize(ParseCommandLine({"-x"}));
        QCOMPARE(text, QStringLiteral("illegal option: -x"));
        QVERIFY2(width >= wanted, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(wanted)));
    }

    void MavrelsHandOffBurnsTheListToAnImage()
    {
        if (!HaveProgram("7z")) {
            QSKIP("7z missing");
        }
        // Covers a nested folder, a name with blanks, an ampersand and quotes, an empty file, and
        // CR LF content, each compared byte for byte after extraction.
        const std::vector<std::pair<std::string, std::string>> files = {
            {"Photos/2019/a.jpg", std::string(300000, 'a')},
            {"Photos/with blank & 'quote'.txt", "blank"},
            {"empty.bin", ""},
            {"Disk_00.txt", "Disk 0\r\nnote\r\n"},
        };
        std::string list;
        for (const auto& [disc, bytes] : files) {
            WriteFile(temp->Path("src/" + disc), bytes);
            // Writes one "disc>source" line per file, as the hand-off list expects.
            list += disc + ">" + temp->Path("src/" + disc) + "\n";
        }
        WriteFile(temp->Path("out/fileListInternal.burn"), list);
        // Where the window tells Mavrel how the burn ended.
        const std::string result = temp->Path("out/result");
        WriteFile(result, "");

        auto dlg = Open({"--udf", "--media", "--file", temp->Path("out/fileListInternal.burn"),
                         "--label", "Disk_00", "--t", "--q", "--result", result},
                        nullptr);
        auto* devices = Child<QComboBox>(*dlg, "deviceCombo");
        if (!devices->currentText().startsWith(QStringLiteral("image:"))) {
            QSKIP("a real drive is listed first");
        }
        // Without a drive, the smallest image medium that holds the disk.
        QVERIFY2(devices->currentText().startsWith(QStringLiteral("image:CD-R ")),
                 qPrintable(devices->currentText()));
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Disk_00"));
        QCOMPARE(Child<QLineEdit>(*dlg, "labelEdit")->text(), QStringLiteral("Disk_00"));
        QVERIFY(Child<QCheckBox>(*dlg, "udfCheck")->isChecked());
        QVERIFY(!Child<QCheckBox>(*dlg, "isoCheck")->isChecked());
        QVERIFY(!Child<QCheckBox>(*dlg, "jolietCheck")->isChecked());
        auto* speeds = Child<QComboBox>(*dlg, "speedCombo");
        QVERIFY(speeds->count() > 0);
        // After the disc is read, the last speed in the list is the one selected.
        QCOMPARE(speeds->currentIndex(), speeds->count() - 1);
        QVERIFY(dlg->MediaFreeBytes() > 0);
        const CFileListModel& lines = dlg->FileList().Lines();
        // The lines come back sorted. "Disk_00.txt" is first and "empty.bin" is last, consistent
        // with byte order, which puts upper case before lower.
        QCOMPARE(lines.Count(), files.size());
        QCOMPARE(lines.Line(0).text, std::string("Disk_00.txt"));
        QCOMPARE(lines.Line(3).text, std::string("empty.bin"));

        Click(*dlg, "burnButton");
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isVisible(), 60000);
        // The queue is empty, so the another-copy question is answered OK and the window ends with
        // -1.
        QCOMPARE(dlg->result(), -1); // OK to the another-copy question ends Korvex
        QVERIFY(!dlg->Job().IsThreadRunning());
        QCOMPARE(BoxTexts(), std::vector<std::string>{
                                 "This disk is complete, press, OK to continue, or Cancel if you "
                                 "want to burn another copy of this same disk."});

        const std::string image = temp->Path("out/Disk_00.iso");
        QVERIFY(Exists(image));
        QCOMPARE(Status(*dlg).toStdString(), "Burn completed successfully! Image: " + image);
        // The result file receives "burned", the code 0 and the image path on one line.
        QCOMPARE(ReadFile(result), "burned 0 " + image + "\n");
        // 7z reads the image as UDF into a separate folder, and each extracted file must match its
        // source bytes.
        const SRunResult run =
            RunProgram({"7z", "x", "-y", "-tudf", image, "-o" + temp->Path("read")});
        QCOMPARE(run.exitCode, 0);
        for (const auto& [disc, bytes] : files) {
            QCOMPARE(ReadFile(temp->Path("read/" + disc)), bytes);
        }
    }

    // Pictures of the window for a person to look at, when KORVEX_SHOTS_DIR names a folder:
    // after the hand-off, during a paced burn to an image recorder, and after success.
    void Screenshots()
    {
        const QByteArray folder = qgetenv("KORVEX_SHOTS_DIR");
        if (folder.isEmpty()) {
            QSKIP("KORVEX_SHOTS_DIR not set");
        }
        // The scale goes into each file name, with "1" when QT_SCALE_FACTOR is unset.
        const QString scale = QString::fromLatin1(qgetenv("QT_SCALE_FACTOR"));
        auto save = [&](CVelderDlg& dlg, const char* name) {
            const QString path = QString::fromLatin1(folder) + QStringLiteral("/korvex-") +
                                 QString::fromLatin1(name) + QStringLiteral("-x") +
                                 (scale.isEmpty() ? QStringLiteral("1") : scale) +
                                 QStringLiteral(".png");
            QVERIFY(dlg.grab().save(path));
        };
        std::string list;
        for (const char* disc : {"Photos/2019/IMG_0001.jpg", "Photos/2019/IMG_0002.jpg",
                                 "Documents/Taxes 2023.pdf", "Disk_00.txt"}) {
            // Four 40 MiB files from temp->File, enough for a paced burn to show progress.
            temp->File("src/" + std::string(disc), int64_t{40} * 1024 * 1024);
            list += std::string(disc) + ">" + temp->Path("src/" + std::string(disc)) + "\n";
        }
        WriteFile(temp->Path("out/fileListInternal.burn"), list);
        // "--speed 1X" slows the burn so that a picture can be taken while it runs.
        auto dlg = Open({"--udf", "--media", "--file", temp->Path("out/fileListInternal.burn"),
                         "--label", "Disk_00", "--t", "--q", "--speed", "1X"},
                        nullptr);
        QTest::qWait(300);
        save(*dlg, "handoff");
        bool successShot = false;
        // Replaces the handler so that the success question triggers the last picture. Answering
        // false keeps the window open.
        dlg->SetMessageHandler([&](CVelderDlg::EBox, const std::string&) {
            save(*dlg, "success");
            successShot = true;
            return false;
        });
        Click(*dlg, "burnButton");
        // Waits for a status starting "Burn progress: 2", which is 2% or 20–29%.
        QTRY_VERIFY_WITH_TIMEOUT(Status(*dlg).startsWith(QStringLiteral("Burn progress: 2")),
                                 120000);
        save(*dlg, "burning");
        QTRY_VERIFY_WITH_TIMEOUT(successShot, 300000);
        // Waits for the burn thread to end before the window is destroyed.
        QTRY_VERIFY(!dlg->Job().IsThreadRunning());
    }

    // A picture of the question before a list not burned yet is left.
    void CloseQuestionShot()
    {
        const QByteArray folder = qgetenv("KORVEX_SHOTS_DIR");
        if (folder.isEmpty()) {
            QSKIP("KORVEX_SHOTS_DIR not set");
        }
        const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
        auto dlg = OpenScripted({"--udf", "--media", "--label", "Disk_01"});
        AddFile(*dlg, temp->File("Photos 2019.tar", 5000));
        // Without a handler the window shows real boxes, which the timer then finds.
        dlg->SetMessageHandler(nullptr);
        bool saved = false;
        QTimer poll;
        poll.setInterval(50);
        // Every 50 ms, looks for a modal widget other than the window. When one appears, it saves
        // its picture and closes it, which the window takes as No.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || modal == dlg.get()) {
                return;
            }
            saved = modal->grab().save(QString::fromLatin1(folder) +
                                       QStringLiteral("/korvex-closeQuestion-x") + scale +
                                       QStringLiteral(".png"));
            modal->close();
        });
        poll.start();
        // Return on Burn with an unburned list opens the question. keyClick returns only after the
        // timer has closed it.
        QTest::keyClick(Child<QPushButton>(*dlg, "burnButton"), Qt::Key_Return);
        QVERIFY(saved);
        QVERIFY(dlg->isVisible()); // closed as No
    }

    void StartUpSortsRecordersAndShowsMedia()
    {
        // The second recorder has two volume paths and two media types. It is listed first, by its
        // path text "/media/a...", ahead of "/media/z", and it is the one selected.
        auto second = service->AddRecorder("scripted:1");
        recorder->volumePaths = {"/media/z"};
        second->volumePaths = {"/media/a", "/dev/a2"};
        second->supportedTypes = {kMediaCdR, kMediaDvdPlusR};
        auto dlg = OpenScripted();
        auto* devices = Child<QComboBox>(*dlg, "deviceCombo");
        QCOMPARE(devices->itemText(0), QStringLiteral("/media/a,/dev/a2 [Scripted Recorder]"));
        QCOMPARE(devices->currentIndex(), 0);
        QCOMPARE(Child<QLabel>(*dlg, "mediaTypesText")->text(), QStringLiteral("CD-R, DVD+R"));
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Korvex disc burner 1.1"));
        // The list is still empty, so Burn is disabled in addition to the fresh state.
        QCOMPARE(StateOf(*dlg), kFresh + QStringLiteral(" !burnButton"));
    }

    void NoRecorderServiceEndsTheWindow()
    {
        // The service fails to start, so Initialize returns false after one error box.
        service->startResult = kRecFailed;
        CVelderDlg dlg(service.get());
        dlg.SetMessageHandler([this](CVelderDlg::EBox kind, const std::string& text) {
            boxes.push_back({kind, text});
            return true;
        });
        QVERIFY(!dlg.Initialize(ParseCommandLine({})));
        QCOMPARE(boxes.size(), size_t(1));
        QVERIFY(boxes[0].kind == CVelderDlg::EBox::kError);
    }

    // An image recorder's medium is always there: selecting one reads it, and Burn needs no
    // "Read inserted disc" first. The recorder and the Verify box are there again next time.
    void ImageRecordersNeedNoReadAndChoicesAreRemembered()
    {
        auto dlg = Open({}, nullptr);
        auto* devices = Child<QComboBox>(*dlg, "deviceCombo");
        if (!devices->currentText().startsWith(QStringLiteral("image:"))) {
            QSKIP("a real drive is listed first");
        }
        QVERIFY(dlg->MediaFreeBytes() > 0);
        // setCurrentIndex does not emit QComboBox::activated, so the signal is emitted by hand, as
        // a user's choice would emit it.
        const int dvd = devices->findText(QStringLiteral("image:DVD+R [DVD+R 4.7 GB image file]"));
        QVERIFY(dvd >= 0);
        devices->setCurrentIndex(dvd);
        emit devices->activated(dvd);
        // Selecting the image recorder reads its medium straight away; its free bytes come from
        // its 2295104 sectors.
        QCOMPARE(dlg->MediaFreeBytes(), static_cast<uint64_t>(2295104 * kBytesPerFreeSector));
        QVERIFY(Child<QComboBox>(*dlg, "speedCombo")->count() > 0);
        auto* verify = Child<QCheckBox>(*dlg, "verifyCheck");
        QVERIFY(verify->isChecked());
        verify->setChecked(false);

        AddFile(*dlg, temp->File("a.bin", 5000));
        Click(*dlg, "burnButton");
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->Job().IsThreadRunning(), 60000);
        // The message is built only from a box that exists, because QVERIFY2's description is an
        // ordinary expression.
        QVERIFY2(boxes.empty(), boxes.empty() ? "" : boxes.front().text.c_str());
        QVERIFY(Status(*dlg).startsWith(QStringLiteral("Burn completed successfully! Image: ")));
        // The window is destroyed before the profile is read, so the check sees what the window
        // saved.
        dlg->reject();
        dlg.reset();

        const std::string profile = ReadFile(temp->Path("korvex.ini"));
        // The trailing newline stops a longer recorder name from matching.
        QVERIFY2(profile.find("Recorder=image:DVD+R\n") != std::string::npos, profile.c_str());
        QVERIFY2(profile.find("Verify burnt data=0") != std::string::npos, profile.c_str());
        dlg = Open({}, nullptr);
        QCOMPARE(Child<QComboBox>(*dlg, "deviceCombo")->currentIndex(), dvd);
        QVERIFY(!Child<QCheckBox>(*dlg, "verifyCheck")->isChecked());
        // The command line still decides over what was remembered.
        dlg = Open({"--no-verify", "--recorder", "image:BD-R"}, nullptr);
        QVERIFY(Child<QComboBox>(*dlg, "deviceCombo")
                    ->currentText()
                    .startsWith(QStringLiteral("image:BD-R ")));
    }

    // A report of hundreds of files left out keeps to the status area's lines: nothing else in
    // the window moves, and "Details..." shows the whole of it.
    void LongReportKeepsTheLayout()
    {
        auto dlg = OpenScripted({"--udf"});
        // Fixes the window at the size first shown, so any growth caused by the report would show
        // as a change.
        dlg->resize(dlg->size()); // the size a person would see first
        QTest::qWait(50);
        auto* area = dlg->findChild<QWidget*>(QStringLiteral("statusArea"));
        auto* details = dlg->findChild<QPushButton*>(QStringLiteral("statusDetailsButton"));
        QVERIFY(area && details);
        // Takes each control's rectangle in window coordinates, so a move of any parent is seen as
        // well.
        auto geometryOf = [&](const char* name) {
            QWidget* widget = Child<QWidget>(*dlg, name);
            return QRect(widget->mapTo(dlg.get(), QPoint(0, 0)), widget->size());
        };
        const char* const kNames[] = {"fileList", "burnButton", "deviceCombo", "statusArea",
                                      "bufferProgress"};
        std::vector<QRect> before;
        for (const char* name : kNames) {
            before.push_back(geometryOf(name));
        }
        const QSize windowSize = dlg->size();
        QVERIFY(!details->isVisible());

        // A heading and 300 long paths, far more than the status area holds.
        std::string report = "Burn completed, but these files could not be read and were left out:";
        for (int i = 0; i < 300; ++i) {
            report += "\n/home/user/Pictures/Holidays 2019/a very long folder name/IMG_" +
                      std::to_string(1000 + i) + ".jpg";
        }
        // Code 0 with a text shows the text as a completed burn's report.
        dlg->OnBurnDone(0, report);
        QTest::qWait(50);
        QCOMPARE(dlg->size(), windowSize);
        for (size_t i = 0; i < std::size(kNames); ++i) {
            QCOMPARE(geometryOf(kNames[i]), before[i]);
        }
        QVERIFY(details->isVisible());
        const QByteArray shots = qgetenv("KORVEX_SHOTS_DIR");
        if (!shots.isEmpty()) {
            const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
            QVERIFY(dlg->grab().save(QString::fromLatin1(
                shots + "/korvex-long-report-x" + (scale.isEmpty() ? "1" : scale) + ".png")));
        }
        // Details gives the whole report as the text of a single box.
        QTest::mouseClick(details, Qt::LeftButton);
        QCOMPARE(BoxTexts(), std::vector<std::string>{report});
        if (!shots.isEmpty()) {
            // The box itself, as a person gets it: grabbed, then closed.
            const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
            // A real box is shown this time. The singleShot grabs it and closes it so that the
            // click can return.
            dlg->SetMessageHandler(nullptr);
            QTimer::singleShot(300, [&] {
                QWidget* box = QApplication::activeModalWidget();
                QVERIFY(box && box != dlg.get());
                QVERIFY(box->grab().save(QString::fromLatin1(shots + "/korvex-report-details-x" +
                                                             (scale.isEmpty() ? "1" : scale) +
                                                             ".png")));
                box->close();
            });
            QTest::mouseClick(details, Qt::LeftButton);
        }

        // A short report fits: nothing more to offer.
        dlg->OnBurnStatus("Burn completed successfully!");
        QVERIFY(!details->isVisible());
    }

    void StatesAroundABurn()
    {
        // Fifty writing events keep the burn busy for as long as the test needs.
        recorder->events = WritingEvents(50);
        auto dlg = OpenScripted({"--udf"});
        AddFile(*dlg, temp->File("a.bin", 5000));

        // Burn before a disc was read: refused, nothing starts.
        Click(*dlg, "burnButton");
        // The first 30 characters are the refusal's opening, "Before pushing burn, you must:".
        QCOMPARE(boxes.back().text.substr(0, 30), std::string("Before pushing burn, you must:"));
        QCOMPARE(StateOf(*dlg), kFresh);
        QVERIFY(!dlg->Job().IsThreadRunning());

        // Reading the disc fills the speeds: three entries, "8X" in the middle, and the last one
        // selected.
        Click(*dlg, "readDiscButton");
        auto* speeds = Child<QComboBox>(*dlg, "speedCombo");
        QCOMPARE(speeds->count(), 3);
        QCOMPARE(speeds->itemText(1), QStringLiteral("8X"));
        QCOMPARE(speeds->currentIndex(), 2);

        // The burn thread waits for the window at its first report, so nothing moves until the
        // test lets events run.
        Click(*dlg, "burnButton");
        // The caption is Cancel and every locked control is disabled while the thread runs.
        QCOMPARE(StateOf(*dlg), kBusy);
        QVERIFY(dlg->Job().IsThreadRunning());
        // The second click cancels. The third only repeats the request and starts nothing new.
        Click(*dlg, "burnButton"); // Cancelling
        QCOMPARE(StateOf(*dlg), kBusy);
        QVERIFY(dlg->IsCancelRequested());
        Click(*dlg, "burnButton"); // only asks again
        // QTRY_VERIFY processes events, which lets the thread deliver its reports and end.
        QTRY_VERIFY(!dlg->Job().IsThreadRunning());
        QCOMPARE(Status(*dlg), QStringLiteral("User Canceled!"));
        QCOMPARE(StateOf(*dlg), kIdle);
        // Cancelled at the start or while the image was built: nothing written, recorder free.
        QCOMPARE(recorder->writeCalls, 0);
        QVERIFY(!recorder->exclusive);

        // A failed query leaves the window idle.
        dlg->SelectDevice(5);
        Click(*dlg, "readDiscButton");
        QCOMPARE(Status(*dlg), QStringLiteral("Error: No Burner Selected"));
        QCOMPARE(StateOf(*dlg), kIdle);
    }

    void CancelDuringWritingIsAnsweredAtTheNextEvent()
    {
        // 200000 events make the write last well beyond the cancel.
        recorder->events = WritingEvents(200000);
        auto dlg = OpenScripted({"--udf", "--media"});
        AddFile(*dlg, temp->File("a.bin", 5000));
        Click(*dlg, "burnButton");
        // The window shows each event before the writer raises the next (the recorder's own
        // counters belong to the writer's thread until it ends).
        QTRY_VERIFY(Child<QProgressBar>(*dlg, "burnProgress")->value() > 3);
        Click(*dlg, "burnButton");
        Click(*dlg, "burnButton");
        QTRY_VERIFY(!dlg->Job().IsThreadRunning());
        QVERIFY(recorder->cancelledAtEvent >= 3);
        QVERIFY(recorder->cancelledAtEvent < 200000 - 1);
        QCOMPARE(recorder->writeCalls, 1);   // one thread, one write
        QCOMPARE(recorder->acquireCalls, 2); // the disc query, then the burn
        // A cancel during the write surfaces as the write's failure status.
        QVERIFY(Status(*dlg).startsWith(QStringLiteral("IDiscFormat2Data->Write Failed")));
        QCOMPARE(StateOf(*dlg), kIdle);
    }

    void SuccessAskedForAnotherCopyAndBurnsAgain()
    {
        // A single finalizing event, so the burn ends quickly and succeeds.
        WriteProgress finalizing;
        finalizing.action = kActionFinalizing;
        recorder->events = {finalizing};
        auto dlg = OpenScripted({"--udf", "--media", "--q"});
        AddFile(*dlg, temp->File("a.bin", 5000));
        // False means Cancel, which keeps the window open for another copy.
        answers = {false}; // Cancel: burn another copy
        Click(*dlg, "burnButton");
        QTRY_VERIFY(!dlg->Job().IsThreadRunning());
        QCOMPARE(Status(*dlg), QStringLiteral("Burn completed successfully!"));
        // The countdown is stopped and shows 0:00 once the burn has succeeded.
        QCOMPARE(Child<QLabel>(*dlg, "remainingTimeText")->text(), QStringLiteral("0:00"));
        QVERIFY(!dlg->IsTimerRunning());
        QCOMPARE(boxes.size(), size_t(1));
        QVERIFY(dlg->isVisible());
        QCOMPARE(StateOf(*dlg), kIdle);
        // The list is kept, so the next click burns the same disk.
        QCOMPARE(dlg->FileList().Lines().Count(), size_t(1));

        // The queue is now empty, so this burn's question is answered OK and the window closes.
        Click(*dlg, "burnButton"); // a new burn, not a cancel
        QCOMPARE(StateOf(*dlg), kBusy);
        QTRY_VERIFY(!dlg->isVisible()); // OK this time
        QCOMPARE(recorder->writeCalls, 2);

        // A burned list closes without a question, until the list changes.
        auto again = OpenScripted({"--udf", "--media"});
        AddFile(*again, temp->File("b.bin", 5000));
        boxes.clear();
        Click(*again, "burnButton");
        QTRY_VERIFY(!again->Job().IsThreadRunning());
        QVERIFY(boxes.empty());
        // Adding a file makes the list unburned again, so close asks. The answer false makes close
        // return false.
        AddFile(*again, temp->File("c.bin", 5000));
        answers = {false};
        QVERIFY(!again->close());
        QCOMPARE(boxes.size(), size_t(1));
        QVERIFY(boxes[0].kind == CVelderDlg::EBox::kQuestionNoFirst);
    }

    void FailureWithoutTextShowsItsCode()
    {
        auto dlg = OpenScripted();
        // Without a text the code is shown as 32-bit hex: -5 becomes 0xfffffffb.
        dlg->OnBurnDone(-5, "");
        QCOMPARE(BoxTexts(), std::vector<std::string>{"Burn failed! Error: 0xfffffffb"});
        QVERIFY(boxes[0].kind == CVelderDlg::EBox::kMessage);
        // A failure sets the cancel request and leaves Burn disabled.
        QVERIFY(dlg->IsCancelRequested());
        QCOMPARE(StateOf(*dlg), kIdle + QStringLiteral(" !burnButton"));
    }

    void ClosingDuringABurnWaitsForItsEnd()
    {
        recorder->events = WritingEvents(200000);
        auto dlg = OpenScripted({"--udf", "--media"});
        AddFile(*dlg, temp->File("a.bin", 5000));
        Click(*dlg, "burnButton");
        QTRY_VERIFY(Child<QProgressBar>(*dlg, "burnProgress")->value() > 0); // at work

        // The first close is answered No and the burn goes on. The second close is answered from
        // the empty queue, true, so it cancels and the window closes once the thread ends.
        answers = {false};
        dlg->close(); // No: the burn goes on
        QVERIFY(dlg->isVisible());
        QVERIFY(!dlg->IsCancelRequested());

        dlg->close(); // Yes: cancel, and close at the end
        QCOMPARE(boxes.size(), size_t(2));
        QVERIFY(dlg->isVisible());
        QVERIFY(dlg->IsCancelRequested());
        QTRY_VERIFY(!dlg->isVisible());
        QVERIFY(!dlg->Job().IsThreadRunning());
        QVERIFY(recorder->cancelledAtEvent >= 0);
        QVERIFY(!recorder->exclusive);
    }

    // A termination signal asks nothing: the burn is cancelled and the window closes at its
    // end; when idle, the window closes at once.
    void AnEndSignalCancelsWithoutAsking()
    {
        recorder->events = WritingEvents(200000);
        auto dlg = OpenScripted({"--udf", "--media"});
        AddFile(*dlg, temp->File("a.bin", 5000));
        Click(*dlg, "burnButton");
        QTRY_VERIFY(Child<QProgressBar>(*dlg, "burnProgress")->value() > 0); // at work
        // EndBySignal shows no box. It cancels the running burn, and the window later closes as
        // Rejected.
        dlg->EndBySignal();
        QVERIFY(dlg->IsCancelRequested());
        QTRY_VERIFY(!dlg->isVisible());
        QCOMPARE(dlg->result(), int(QDialog::Rejected));
        QVERIFY(boxes.empty());
        QVERIFY(!dlg->Job().IsThreadRunning());
        QVERIFY(recorder->cancelledAtEvent >= 0);
        QVERIFY(!recorder->exclusive);

        auto idle = OpenScripted();
        // With no burn running, the window closes at once.
        idle->EndBySignal();
        QVERIFY(!idle->isVisible());
        QVERIFY(boxes.empty());
    }

    // Enter never presses Burn, and in the label's field it only takes the label. With a list
    // not burned yet, Enter, Escape and the window's close ask first, No taking a stray key:
    // Mavrel's Write All waits on this window for its disk.
    void KeysAskBeforeLeavingAListUnburned()
    {
        auto dlg = OpenScripted({"--udf", "--media"});
        auto* burn = Child<QPushButton>(*dlg, "burnButton");
        auto* label = Child<QLineEdit>(*dlg, "labelEdit");
        AddFile(*dlg, temp->File("a.bin", 5000));
        label->setFocus();
        // Return in the label field neither burns nor asks.
        QTest::keyClick(label, Qt::Key_Return);
        QVERIFY(dlg->isVisible());
        QVERIFY(boxes.empty());

        burn->setFocus();
        // Burn is neither default nor autoDefault, so Return in the window never presses it.
        QVERIFY(!burn->isDefault() && !burn->autoDefault());
        // Return, Escape and close each ask once and are each refused.
        answers = {false, false, false};
        QTest::keyClick(burn, Qt::Key_Return);
        QTest::keyClick(burn, Qt::Key_Escape);
        QVERIFY(!dlg->close());
        QVERIFY(dlg->isVisible());
        QCOMPARE(boxes.size(), size_t(3));
        for (const SBox& box : boxes) {
            QVERIFY(box.kind == CVelderDlg::EBox::kQuestionNoFirst);
            QCOMPARE(box.text,
                     std::string("This list has not been burned yet. Close Korvex without "
                                 "burning it?"));
        }
        // The queue is empty, so this question is answered Yes and the window closes Accepted
        // without writing.
        QTest::keyClick(burn, Qt::Key_Return); // Yes
        QVERIFY(!dlg->isVisible());
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QVERIFY(!dlg->Job().IsThreadRunning());
        QCOMPARE(recorder->writeCalls, 0);

        // An empty list has nothing to lose.
        boxes.clear();
        auto empty = OpenScripted({"--udf", "--media"});
        // An empty list closes on Escape without a box.
        QTest::keyClick(Child<QPushButton>(*empty, "burnButton"), Qt::Key_Escape);
        QVERIFY(!empty->isVisible());
        QVERIFY(boxes.empty());
    }

    void AQueryDuringABurnLeavesItsRecorderAlone()
    {
        auto dlg = OpenScripted({"--udf", "--media"});
        AddFile(*dlg, temp->File("a.bin", 5000));
        const uint64_t freeBytes = dlg->MediaFreeBytes();
        // Zero free sectors after the start-up query: if the query during the burn reached the
        // recorder, the free bytes below would change.
        recorder->freeSectors = 0;
        Click(*dlg, "burnButton"); // the thread waits for its first report
        // During a burn the read only shows the querying status and leaves the recorder alone.
        Click(*dlg, "readDiscButton");
        QCOMPARE(Status(*dlg), QStringLiteral("Querying Disc Recorder..."));
        QCOMPARE(dlg->MediaFreeBytes(), freeBytes);
        QTRY_VERIFY(!dlg->Job().IsThreadRunning());
        // The query at start-up and the burn's own; the query during the burn took none. (Read
        // once the burn has ended: until then the counter is the burn thread's.)
        QCOMPARE(recorder->acquireCalls, 2);
    }

    void Capacity_data()
    {
        QTest::addColumn<int64_t>("length");
        QTest::addColumn<int32_t>("freeSectors");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("percent");
        QTest::addColumn<bool>("overfull");
        // With ISO alone a file counts its blocks, one more than the full ones, plus 256.
        const int32_t exact = FreeSectorsWithRemainder(256);
        const int64_t exactLength =
            static_cast<int64_t>(static_cast<uint64_t>(exact * kBytesPerFreeSector)) - 256 - 2048;
        // The free bytes are k * 2048 + 255 while the same kind of length counts k * 2048 + 256,
        // so the list is one byte over. The bar stops at 100 and shows the error.
        const int32_t oneShort = FreeSectorsWithRemainder(255);
        const int64_t overLength =
            static_cast<int64_t>(static_cast<uint64_t>(oneShort * kBytesPerFreeSector)) + 1 - 256 -
            2048;
        // An empty text means the capacity text is not compared for that row.
        QTest::newRow("exactly full") << exactLength << exact << QString() << 100 << false;
        QTest::newRow("one byte over") << overLength << oneShort << QString() << 100 << true;
        // These used figures match the session test's, but the free space is 2295104 sectors as
        // the window counts them, so the totals differ from 4700000000 bytes.
        QTest::newRow("just under 10^9 bytes in MB")
            << int64_t(999999744 - 256 - 2048) << int32_t(2295104)
            << QStringLiteral("953.67MB used of 4469.90MB") << 21 << false;
        QTest::newRow("10^9 bytes and more in GB")
            << int64_t(1000001792 - 256 - 2048) << int32_t(2295104)
            << QStringLiteral("0.93GB used, of 4.37GB") << 21 << false;
    }

    void Capacity()
    {
        QFETCH(int64_t, length);
        QFETCH(int32_t, freeSectors);
        QFETCH(QString, text);
        QFETCH(int, percent);
        QFETCH(bool, overfull);
        recorder->freeSectors = freeSectors;
        // ISO alone, so each file carries only the 256-byte allowance the rows assume.
        auto dlg = OpenScripted({"--iso"});
        // No disc read yet: 0.00MB free and the bar left at 0.
        AddFile(*dlg, temp->File("big.bin", length));
        auto* bar = Child<QProgressBar>(*dlg, "capacityProgress");
        QVERIFY(Capacity(*dlg).endsWith(QStringLiteral(" of 0.00MB")) ||
                Capacity(*dlg).endsWith(QStringLiteral(" of 0.00GB")));
        QCOMPARE(bar->value(), 0);

        // Reading the disc brings in the recorder's freeSectors, and with them the figures and the
        // bar.
        Click(*dlg, "readDiscButton");
        if (!text.isEmpty()) {
            QCOMPARE(Capacity(*dlg), text);
        }
        QCOMPARE(bar->value(), percent);
        QCOMPARE(HasBarError(bar), overfull);
    }

    // A report that names hundreds of files, or one path too long to wrap, stays in the
    // status line's place with its first line in view: the window keeps its size.
    void LongReportsKeepTheWindowsSize()
    {
        auto dlg = OpenScripted();
        // Lets the layout settle before the size is taken.
        QCoreApplication::processEvents();
        const QSize before = dlg->size();
        auto* status = Child<QLabel>(*dlg, "statusText");
        const int lineHeight = status->fontMetrics().height();
        // The top strip, one line of text high, of the status label.
        auto firstLine = [&] {
            return status->grab().toImage().copy(0, 0, status->width(), lineHeight);
        };

        const std::string heading = "Burn completed, but 300 file(s) could not be read:";
        dlg->OnBurnDone(0, heading);
        QCoreApplication::processEvents();
        const QImage alone = firstLine();
        // The heading alone must draw something, or the comparison below would prove nothing.
        QVERIFY(HasInk(alone));
        std::string many = heading;
        for (int i = 0; i < 300; ++i) {
            many += "\n/home/user/Photos/file" + std::to_string(i) + ".jpg";
        }
        dlg->OnBurnDone(0, many);
        QCoreApplication::processEvents();
        QCOMPARE(dlg->size(), before);
        // The first line is pixel for pixel the same, so the report still starts in view.
        QCOMPARE(firstLine(), alone);

        // Single lines far too long to wrap must not widen the window.
        for (const std::string& text :
             {"Failed adding file " + std::string(600, 'x') + ": Not found",
              "Adding \"/" + std::string(300, 'y') + "\" to file system..."}) {
            dlg->OnBurnStatus(text);
            QCoreApplication::processEvents();
            QCOMPARE(dlg->size(), before);
        }
    }

    void FileSystemChoicesReachTheFiguresAtTheNextExchange()
    {
        auto dlg = OpenScripted({"--iso", "--media"});
        // A one-byte file with ISO alone gives the baseline figures.
        AddFile(*dlg, temp->File("a.bin", 1));
        const QString isoOnly = Capacity(*dlg);
        auto* joliet = Child<QCheckBox>(*dlg, "jolietCheck");
        auto* iso = Child<QCheckBox>(*dlg, "isoCheck");
        Child<QCheckBox>(*dlg, "udfCheck")->click();
        // Joliet ticks ISO with it. ISO can then be unticked on its own, and unticking Joliet
        // leaves ISO unticked.
        joliet->click(); // ticks ISO as well; unticking Joliet leaves it
        QVERIFY(iso->isChecked());
        iso->click();
        QVERIFY(!iso->isChecked() && joliet->isChecked());
        joliet->click();
        QVERIFY(!iso->isChecked());
        // The fields are unchanged until the exchange, so the figures still count ISO alone.
        dlg->UpdateCapacity();
        QCOMPARE(Capacity(*dlg), isoOnly);
        // Copies the controls into the fields. UDF is now counted, and its allowance changes the
        // figures.
        dlg->ExchangeFromControls();
        QVERIFY(dlg->Fields().useUdf);
        dlg->UpdateCapacity();
        QVERIFY(Capacity(*dlg) != isoOnly);
    }

    void RockRidgeBoxFollowsTheIsoTree()
    {
        // On by default, with the files systems Mavrel hands over.
        auto dlg = OpenScripted({"--juliet", "--media"});
        auto* rockRidge = Child<QCheckBox>(*dlg, "rockRidgeCheck");
        QCOMPARE(rockRidge->text(), QStringLiteral("Rock Ridge (full names on Linux)"));
        QVERIFY(rockRidge->isChecked() && rockRidge->isEnabled());
        auto* joliet = Child<QCheckBox>(*dlg, "jolietCheck");
        auto* iso = Child<QCheckBox>(*dlg, "isoCheck");
        QVERIFY(!iso->isChecked()); // Joliet brings the ISO 9660 tree by itself
        joliet->click();
        // With Joliet off and ISO unticked there is no ISO tree, so the Rock Ridge box is
        // disabled.
        QVERIFY(!rockRidge->isEnabled());
        iso->click();
        QVERIFY(rockRidge->isEnabled());
        rockRidge->click();
        // The unticked box reaches the fields through the exchange.
        dlg->ExchangeFromControls();
        QVERIFY(!dlg->Fields().useRockRidge);

        // UDF alone leaves it off-limits; --no-rockridge unticks it.
        auto udfOnly = OpenScripted({"--udf", "--media", "--no-rockridge"});
        auto* box = Child<QCheckBox>(*udfOnly, "rockRidgeCheck");
        QVERIFY(!box->isEnabled() && !box->isChecked());
        Child<QCheckBox>(*udfOnly, "isoCheck")->click();
        QVERIFY(box->isEnabled() && !box->isChecked());
    }

    void RemoveAsksFirst()
    {
        auto dlg = OpenScripted({"--udf", "--media"});
        // b.bin is added before a.bin; sorting puts a.bin at row 0 and b.bin at row 1.
        AddFile(*dlg, temp->File("b.bin", 5000));
        AddFile(*dlg, temp->File("a.bin", 5000));
        const QString figures = Capacity(*dlg);
        auto* remove = Child<QPushButton>(*dlg, "removeButton");
        // Nothing is selected yet, so Remove starts disabled.
        QVERIFY(!remove->isEnabled());
        dlg->FileList().SelectRow(1);
        QVERIFY(remove->isEnabled());
        // The first removal is refused, so the count and the figures stay the same. The second is
        // answered true from the empty queue.
        answers = {false};
        Click(*dlg, "removeButton");
        QCOMPARE(boxes.back().text, std::string("Are you sure you want to remove \"b.bin\"?"));
        QVERIFY(boxes.back().kind == CVelderDlg::EBox::kQuestion);
        QCOMPARE(dlg->FileList().Lines().Count(), size_t(2));
        QCOMPARE(Capacity(*dlg), figures);
        Click(*dlg, "removeButton");
        QCOMPARE(dlg->FileList().Lines().Count(), size_t(1));
        QCOMPARE(dlg->FileList().Lines().Line(0).text, std::string("a.bin"));
        // The selection goes with the removed line, so Remove is disabled again.
        QVERIFY(!remove->isEnabled());
        QVERIFY(Capacity(*dlg) != figures);
    }

    void Progress()
    {
        auto dlg = OpenScripted();
        auto* bar = Child<QProgressBar>(*dlg, "burnProgress");
        auto* buffer = Child<QLabel>(*dlg, "bufferText");
        BurnProgressInfo info{};
        info.startLba = 1000;
        info.lastWrittenLba = 1500;
        info.sectorCount = 2000;
        info.totalTime = 100;
        info.remainingTime = 150;
        // Returns 1 while no cancel is set. (1500 - 1000) / 2000 gives 25%, and the bar has
        // maximum 2000 and value 500. The total is raised to the remaining 150, so both times read
        // 2:30.
        QCOMPARE(dlg->OnBurnProgress(kActionWriting, info), intptr_t(1));
        QCOMPARE(Status(*dlg), QStringLiteral("Burn progress: 25%"));
        QCOMPARE(bar->maximum(), 2000);
        QCOMPARE(bar->value(), 500);
        // With no system buffer reported, the buffer text reads "Buffer Empty".
        QCOMPARE(buffer->text(), QStringLiteral("Buffer Empty"));
        QCOMPARE(Child<QLabel>(*dlg, "totalTimeText")->text(), QStringLiteral("2:30"));
        QCOMPARE(Child<QLabel>(*dlg, "remainingTimeText")->text(), QStringLiteral("2:30"));

        // Nothing past startLba has been written, so the status falls back to "Progress". The
        // buffer is 30 / 40 = 75%.
        info.lastWrittenLba = 1000;
        info.usedSystemBuffer = 30;
        info.totalSystemBuffer = 40;
        dlg->OnBurnProgress(kActionWriting, info);
        QCOMPARE(Status(*dlg), QStringLiteral("Progress"));
        QCOMPARE(buffer->text(), QStringLiteral("Buffer: 75%"));

        // Finalizing: 10 seconds more per event, counted down by the window.
        dlg->ShowTimes(100, 5);
        dlg->OnBurnProgress(kActionFinalizing, BurnProgressInfo{});
        QVERIFY(dlg->IsTimerRunning());
        QCOMPARE(buffer->text(), QString());
        dlg->OnTimerTick();
        QCOMPARE(Child<QLabel>(*dlg, "remainingTimeText")->text(), QStringLiteral("0:14"));
        dlg->ShowTimes(100, 5);
        dlg->OnBurnProgress(kActionFinalizing, BurnProgressInfo{});
        dlg->OnBurnProgress(kActionFinalizing, BurnProgressInfo{});
        dlg->OnTimerTick();
        QCOMPARE(Child<QLabel>(*dlg, "remainingTimeText")->text(), QStringLiteral("0:24"));

        // Verifying with 20 seconds left brings back the total of 300 and doubles the total to
        // 600. The bar restarts at 0.
        dlg->ShowTimes(300, 20);
        bar->setValue(700);
        dlg->OnBurnProgress(kActionVerifying, BurnProgressInfo{});
        QCOMPARE(dlg->Clock().remainingSeconds, 300);
        QCOMPARE(dlg->Clock().totalSeconds, 600);
        QCOMPARE(bar->value(), 0);
        // The writer reports a verification many times a second; it is allowed for once.
        for (int i = 0; i < 40; ++i) {
            dlg->OnBurnProgress(kActionVerifying, BurnProgressInfo{});
        }
        QCOMPARE(dlg->Clock().totalSeconds, 600);
        QCOMPARE(dlg->Clock().remainingSeconds, 300);
        // The next burn's verification counts again.
        dlg->OnBurnProgress(kActionWriting, info);
        dlg->ShowTimes(300, 20);
        dlg->OnBurnProgress(kActionVerifying, BurnProgressInfo{});
        QCOMPARE(dlg->Clock().totalSeconds, 600);

        // An unknown action shows nothing, yet every action carries the cancel answer.
        const QString before = Status(*dlg);
        QCOMPARE(dlg->OnBurnProgress(8, BurnProgressInfo{}), intptr_t(1));
        QCOMPARE(Status(*dlg), before);
        // Once cancel is set, every action from 0 to 8 returns 0.
        dlg->SetCancel(true);
        for (int32_t action = 0; action <= 8; ++action) {
            QCOMPARE(dlg->OnBurnProgress(action, BurnProgressInfo{}), intptr_t(0));
        }
    }

    void FileListSortsAndDrawsOnlyLinesWithItems()
    {
        CFileListBox list;
        // Room for four lines plus 4 pixels.
        list.resize(300, 4 * CFileListDelegate::kLineHeight + 4);
        // The lines are added in two calls, yet they are sorted across both: alpha, no item, the
        // 400-w line, then zeta.
        list.AddLines({{"zeta", std::make_shared<CFileObject>(temp->File("z", 1))}});
        list.AddLines({{"alpha", std::make_shared<CFileObject>(temp->Folder("dir"))},
                       {"no item", nullptr},
                       {std::string(400, 'w'), std::make_shared<CFileObject>("/gone")}});
        QCOMPARE(list.Lines().Line(0).text, std::string("alpha"));
        QCOMPARE(list.Lines().Line(1).text, std::string("no item"));
        QCOMPARE(list.Lines().Line(3).text, std::string("zeta"));
        // Every row has the delegate's fixed height.
        QCOMPARE(list.sizeHintForRow(0), CFileListDelegate::kLineHeight);

        list.show();
        list.setFocus();
        list.SelectRow(0);
        const QImage image = list.viewport()->grab().toImage();
        const QColor highlight = list.palette().color(QPalette::Highlight);
        const QRect first = list.visualRect(list.model()->index(0, 0));
        // A point near the right end of the selected first row has the highlight colour.
        QCOMPARE(image.pixelColor(first.right() - 2, first.center().y()), highlight);
        // The line without an item is not drawn: one colour over its whole area.
        const QRect empty = list.visualRect(list.model()->index(1, 0));
        const QColor ground = image.pixelColor(empty.topLeft());
        for (int y = empty.top(); y <= empty.bottom(); ++y) {
            for (int x = empty.left(); x <= empty.right(); ++x) {
                QCOMPARE(image.pixelColor(x, y), ground);
            }
        }
        // A line of a path that is gone still shows its text.
        const QRect gone = list.visualRect(list.model()->index(2, 0));
        bool drawn = false;
        // Starting one line height in from the left, looks along the middle of the gone path's row
        // for any pixel unlike the ground.
        for (int x = gone.left() + CFileListDelegate::kLineHeight; x < gone.right() && !drawn;
             ++x) {
            drawn = image.pixelColor(x, gone.center().y()) != ground;
        }
        QVERIFY(drawn);
    }
};

// QTEST_MAIN creates the QApplication and runs the private slots in order, calling init before
// each one and cleanup after it.
QTEST_MAIN(CTestVelderDlg)
#include "test_velder_dlg.moc"
