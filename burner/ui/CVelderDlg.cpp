/*
 * Drives the burner window: start-up from the command line, the device and file lists, message
 * boxes, and the burn job's reports. CBurnerSession holds the fields, recorders and items. The
 * controls mirror it through ExchangeToControls, ExchangeFromControls and TakeSelections, with
 * combo indices equal to session device indices. The burn job calls the IBurnHost methods from its
 * own thread, and each one goes through OnWindowThread, which blocks that thread until the work
 * has run on the window's thread. Every way of closing passes MayClose; with a burn running, it
 * requests the cancel and lets CloseWhenThreadEnds poll every 10 ms until the thread has returned
 * before calling done.
 */
#include "burner/ui/CVelderDlg.h"

#include "burner/session/BurnResult.h"
#include "burner/session/KorvexProfile.h"
#include "burner/ui/CFileListBox.h"
#include "burner/ui/CStatusArea.h"
#include "platform/common/TextFormat.h"
#include "platform/widgets/CDialogUnits.h"
#include "platform/widgets/DialogKeys.h"
#include "platform/widgets/MessageBoxRoom.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Reads exactly text.size() bytes as UTF-8.
QString Text(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Asked with No as the default button, so Enter keeps the window open.
constexpr const char* kCloseUnburnedText =
    "This list has not been burned yet. Close Korvex without burning it?";

// Asked whenever a burn or its thread is still running at a close request.
constexpr const char* kCloseDuringBurnText =
    "A burn is running. Cancel it and close the window when it has stopped?";

} // namespace

// Does nothing when the errorState property already matches, so repeated calls with the same state
// leave the palette alone.
void SetBarError(QProgressBar* bar, bool error)
{
    if (HasBarError(bar) == error) {
        return;
    }
    bar->setProperty("errorState", error);
    // Starting from the parent's palette means that clearing the error restores the normal
    // colours; only the error state overrides Highlight with red.
    QPalette palette = bar->parentWidget() ? bar->parentWidget()->palette() : QPalette();
    if (error) {
        palette.setColor(QPalette::Highlight, QColor(0xd0, 0x20, 0x20));
    }
    bar->setPalette(palette);
}

// A bar that never had the property set reads as false.
bool HasBarError(const QProgressBar* bar)
{
    return bar->property("errorState").toBool();
}

// The job gets this window as its host and the same service as the session. The countdown ticks
// OnTimerTick once a second, and closePoll retries CloseWhenThreadEnds with the stored closeResult
// every 10 ms.
CVelderDlg::CVelderDlg(IRecorderService* service, QWidget* parent)
    : QDialog(parent), session(service), job(std::make_unique<CBurnJob>(*this, service))
{
    setWindowTitle(QString::fromUtf8(kBurnerTitle));
    BuildControls();
    ConnectControls();
    countdown.setInterval(1000);
    connect(&countdown, &QTimer::timeout, this, &CVelderDlg::OnTimerTick);
    closePoll.setInterval(10);
    connect(&closePoll, &QTimer::timeout, this, [this] { CloseWhenThreadEnds(closeResult); });
}

CVelderDlg::~CVelderDlg()
{
    // Normally the window closes only after the burn thread has returned. Should it go while
    // the thread runs, the thread's calls to this window must still be served until it ends.
    destroying = true;
    // The cancel request makes the burn thread end. Setting destroying first makes Box answer
    // without showing a window.
    job->SetCancel(true);
    while (job->IsThreadRunning()) {
        // Serving events runs the thread's blocking queued calls; without this, the thread would
        // wait on this window forever and the loop would never end.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    // The job is destroyed only once its thread has stopped running.
    job.reset();
}

// Order matters here: the displays are cleared, the recorders listed, the remembered profile read,
// the recorder chosen (named or remembered), the command line applied, its items taken, the image
// recorder chosen, the image medium read, and only then the controls filled from the fields.
bool CVelderDlg::Initialize(const SCommandLine& commandLine)
{
    statusArea->SetText(QString());
    bufferText->clear();
    mediaTypesText->clear();
    capacityText->clear();
    capacityProgress->setRange(0, 100);

    // The return value of Initialize rests only on this listing; a failure in any later step does
    // not change it.
    const bool usable =
        session.ListRecorders([this](const std::string& text) { Box(EBox::kError, text); });
    ShowDevices();
    UpdateRemoveButton();
    UpdateBurnButton();

    profilePath = KorvexProfilePath();
    const SKorvexChoices remembered = LoadKorvexChoices(profilePath);
    // verifyData is optional, so the field keeps its default unless the profile stored a choice.
    if (remembered.verifyData) {
        session.Fields().verifyData = *remembered.verifyData;
    }

    // A recorder named on the command line is chosen before the options act.
    if (commandLine.words.recorder) {
        const int index =
            session.FindOrAddRecorder(*commandLine.words.recorder,
                                      [this](const std::string& text) { Box(EBox::kError, text); });
        if (index >= 0) {
            // The index is either an entry that already existed or one just added. If the combo
            // now has more entries than the session, the old copy at index + 1 is removed. For
            // example, with 3 devices and index 1 found, the combo has 4 entries, so entry 2 goes;
            // with a new device at index 3, both have 4 and nothing is removed.
            deviceCombo->insertItem(index,
                                    Text(session.Devices()[static_cast<size_t>(index)].text));
            if (deviceCombo->count() > static_cast<int>(session.Devices().size())) {
                deviceCombo->removeItem(index + 1); // it was listed already
            }
            SelectDevice(index);
        }
    } else if (const int index = session.FindRecorder(remembered.recorderId); index >= 0) {
        SelectDevice(index);
    }
    // Stays empty when the command line gave no result file.
    resultFile = commandLine.words.result.value_or("");
    session.ApplyCommandLine(commandLine, *this);
    // Items the command line handed over through AddListItem join the list here, in one go.
    TakePendingItems();
    // Without a drive, a disk handed over goes to the image medium that holds it, as Mavrel's
    // batch mode chooses, whatever image recorder was remembered.
    const bool deviceGiven = commandLine.words.recorder ||
                             std::any_of(commandLine.options.begin(), commandLine.options.end(),
                                         [](const SCommandOption& option) {
                                             // Any -d option that was not marked illegal counts as
                                             // naming a device.
                                             return option.letter == 'd' && !option.illegal;
                                         });
    if (const int index = session.ImageRecorderHoldingItems(); index >= 0 && !deviceGiven) {
        SelectDevice(index);
    }
    // The flag is set only now, so the SelectDevice calls above do not read the image medium; the
    // medium is read once, for the selection finally made.
    readsImageMedia = true;
    ReadImageMedium();
    if (const std::optional<std::string> folder = ImageFolderOf(commandLine)) {
        job->SetImageFolder(*folder);
    }
    // A speed that matches no entry leaves the current selection.
    if (commandLine.words.speed) {
        SelectSpeed(*commandLine.words.speed);
    }
    // Done last so the controls show the fields as changed by the profile and the command line.
    ExchangeToControls();
    return usable;
}

void CVelderDlg::FillDeviceList()
{
    deviceCombo->clear();
    session.ListRecorders([this](const std::string& text) { Box(EBox::kError, text); });
    ShowDevices();
}

void CVelderDlg::ShowDevices()
{
    deviceCombo->clear();
    for (const SRecorderEntry& entry : session.Devices()) {
        deviceCombo->addItem(Text(entry.text));
    }
    // Index -1 means nothing is selected when the session has no recorders; supported media are
    // shown only when there is a first entry.
    deviceCombo->setCurrentIndex(session.Devices().empty() ? -1 : 0);
    if (!session.Devices().empty()) {
        ShowSupportedMedia();
    }
}

void CVelderDlg::ExchangeToControls()
{
    const SBurnerFields& fields = session.Fields();
    labelEdit->setText(Text(fields.volumeLabel));
    finalizeCheck->setChecked(fields.finalizeDisc);
    ejectCheck->setChecked(fields.ejectWhenDone);
    verifyCheck->setChecked(fields.verifyData);
    isoCheck->setChecked(fields.useIso);
    jolietCheck->setChecked(fields.useJoliet);
    udfCheck->setChecked(fields.useUdf);
    rockRidgeCheck->setChecked(fields.useRockRidge);
    // Rock Ridge's enabled state follows the ISO and Joliet boxes just set.
    UpdateRockRidgeCheck();
}

void CVelderDlg::ExchangeFromControls()
{
    SBurnerFields& fields = session.Fields();
    fields.volumeLabel = labelEdit->text().toStdString();
    fields.finalizeDisc = finalizeCheck->isChecked();
    fields.ejectWhenDone = ejectCheck->isChecked();
    fields.verifyData = verifyCheck->isChecked();
    fields.useIso = isoCheck->isChecked();
    fields.useJoliet = jolietCheck->isChecked();
    fields.useUdf = udfCheck->isChecked();
    fields.useRockRidge = rockRidgeCheck->isChecked();
}

// A set handler answers first, so no window is shown. While destroying, no box is shown either:
// messages count as acknowledged and questions as declined.
bool CVelderDlg::Box(EBox kind, const std::string& text)
{
    if (messageHandler) {
        return messageHandler(kind, text);
    }
    if (destroying) {
        return kind != EBox::kQuestion && kind != EBox::kQuestionNoFirst;
    }
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("Korvex"));
    box.setText(Text(text));
    switch (kind) {
    case EBox::kMessage:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case EBox::kError:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case EBox::kQuestion:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case EBox::kQuestionNoFirst:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        break;
    case EBox::kOkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    }
    GiveMessageBoxRoom(box);
    const int answer = box.exec();
    // OK and Yes give true. For example, Enter on a kQuestionNoFirst box presses No and gives
    // false.
    return answer == QMessageBox::Ok || answer == QMessageBox::Yes;
}

void CVelderDlg::OnWindowThread(const std::function<void()>& work)
{
    // A blocking queued call to the window's own thread would wait on itself, so work already on
    // that thread runs directly.
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    // The caller waits until the work is done, which is what lets callers pass lambdas that
    // capture their locals by reference.
    QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
}

void CVelderDlg::SetStatus(const std::string& text)
{
    statusArea->SetText(Text(text));
    // A query blocks the window: its texts must show at once, but a burst of them (one per
    // item while the image is built) paints at most once a frame.
    const auto now = std::chrono::steady_clock::now();
    // For example, with calls at 0, 5 and 20 ms after the last forced paint, the call at 5 ms is
    // left to normal painting and the one at 20 ms repaints.
    if (statusText->isVisible() && now - lastStatusPaint > std::chrono::milliseconds(16)) {
        lastStatusPaint = now;
        statusText->repaint();
    }
}

void CVelderDlg::AddListItem(std::shared_ptr<CBaseObject> item)
{
    // This only queues the item; it reaches the list and the session at the next TakePendingItems.
    pendingItems.push_back(std::move(item));
}

void CVelderDlg::TakePendingItems()
{
    if (pendingItems.empty()) {
        return;
    }
    std::vector<SFileLine> lines;
    lines.reserve(pendingItems.size());
    for (std::shared_ptr<CBaseObject>& item : pendingItems) {
        std::string text = item->GetName();
        // The line's text is the item's name; the items are moved into the lines before the queue
        // is cleared.
        lines.push_back(SFileLine{std::move(text), std::move(item)});
    }
    pendingItems.clear();
    AddLines(std::move(lines));
}

void CVelderDlg::AddLines(std::vector<SFileLine> lines)
{
    for (const SFileLine& line : lines) {
        // Every item goes to the session, and any addition marks the list as not burned.
        session.AddItem(line.item);
    }
    listBurned = false;
    fileList->AddLines(std::move(lines));
}

void CVelderDlg::TakeSelections()
{
    // The combo indices go over as they stand, including -1 when nothing is selected.
    session.SelectDevice(deviceCombo->currentIndex());
    session.SelectSpeed(speedCombo->currentIndex());
}

void CVelderDlg::SelectDevice(int index)
{
    // An index out of the combo's range becomes -1, meaning no selection.
    deviceCombo->setCurrentIndex(index >= 0 && index < deviceCombo->count() ? index : -1);
    ShowSupportedMedia();
    ReadImageMedium();
}

void CVelderDlg::ReadImageMedium()
{
    // Reads only after Initialize has finished and only when the selected recorder is an image
    // recorder.
    if (readsImageMedia && session.IsImageRecorder(deviceCombo->currentIndex())) {
        ReadInsertedDisc();
    }
}

void CVelderDlg::RememberChoices()
{
    // Before Initialize there is no profile path, so nothing is written.
    if (profilePath.empty()) {
        return;
    }
    SKorvexChoices choices;
    const int index = deviceCombo->currentIndex();
    if (index >= 0 && index < static_cast<int>(session.Devices().size()) &&
        session.Devices()[static_cast<size_t>(index)].device) {
        choices.recorderId = session.Devices()[static_cast<size_t>(index)].device->GetUniqueId();
    }
    choices.verifyData = verifyCheck->isChecked();
    // A profile that cannot be written costs only the next run's defaults: no box for it.
    SaveKorvexChoices(profilePath, choices);
}

void CVelderDlg::ShowStatusDetails(const QString& text)
{
    if (messageHandler) {
        // A set handler gets the whole report as a plain message instead of the box.
        messageHandler(EBox::kMessage, text.toStdString());
        return;
    }
    // However long the report, the box fits the screen: the text scrolls inside it.
    const CDialogUnits units{QFontMetrics(font())};
    QDialog box(this);
    box.setWindowTitle(QStringLiteral("Korvex"));
    auto* view = new QPlainTextEdit(text, &box);
    view->setObjectName(QStringLiteral("statusDetailsText"));
    view->setReadOnly(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &box);
    connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    auto* column = new QVBoxLayout(&box);
    column->addWidget(view, 1);
    column->addWidget(buttons);
    // The size is 320 by 200 dialog units, scaled by the window's font.
    box.resize(units.X(320), units.Y(200));
    box.exec();
}

void CVelderDlg::SetTitle(const std::string& title)
{
    setWindowTitle(Text(title));
}

void CVelderDlg::EnableControls(bool enable)
{
    for (QWidget* control :
         std::initializer_list<QWidget*>{deviceCombo, fileList, addFilesButton, addFolderButton,
                                         removeButton, ejectCheck, finalizeCheck, labelEdit}) {
        control->setEnabled(enable);
    }
    // The same button then serves as Cancel while a burn runs.
    burnButton->setText(enable ? QStringLiteral("Burn") : QStringLiteral("Cancel"));
}

void CVelderDlg::UpdateBurnButton()
{
    // Pending items are taken first so the count includes them; the button is enabled only with at
    // least one line.
    TakePendingItems();
    burnButton->setEnabled(fileList->Lines().Count() > 0);
}

void CVelderDlg::UpdateRemoveButton()
{
    removeButton->setEnabled(fileList->SelectedRow().has_value());
}

void CVelderDlg::UpdateCapacity()
{
    TakePendingItems();
    const SCapacity capacity = session.Capacity();
    capacityText->setText(Text(capacity.text));
    if (!capacity.showBar) {
        // Without a bar, only the text changes and the bar keeps its previous value and colour.
        return;
    }
    capacityProgress->setRange(0, 100);
    capacityProgress->setValue(capacity.percent);
    // An overfull disc turns the bar red, and a later fitting list turns it back.
    SetBarError(capacityProgress, capacity.overfull);
}

void CVelderDlg::AddFiles()
{
    std::string path;
    if (fileChooser) {
        path = fileChooser();
    } else {
        QFileDialog dialog(this);
        dialog.setFileMode(QFileDialog::ExistingFile);
        // "*" and not "*.*": names without a dot are ordinary files here.
        dialog.setNameFilter(QStringLiteral("All Files (*)"));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            // encodeName gives the file name in the local 8-bit encoding used for paths.
            path = QFile::encodeName(dialog.selectedFiles().first()).toStdString();
        }
    }
    if (path.empty()) {
        return;
    }
    const size_t slash = path.rfind('/');
    auto item = std::make_shared<CFileObject>(
        slash == std::string::npos ? path : path.substr(slash + 1), path);
    AddLines({SFileLine{item->GetName(), item}});
    UpdateCapacity();
    UpdateBurnButton();
}

void CVelderDlg::AddFolder()
{
    std::string path;
    if (folderChooser) {
        path = folderChooser();
    } else {
        const QString chosen = QFileDialog::getExistingDirectory(this);
        // A cancelled dialog gives an empty string, so nothing is added.
        path = QFile::encodeName(chosen).toStdString();
    }
    if (path.empty()) {
        return;
    }
    // The scan runs here, on the window's thread, as long as the folder takes.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto item = std::make_shared<CDirObject>(path);
    QApplication::restoreOverrideCursor();
    AddLines({SFileLine{item->GetName(), item}});
    UpdateCapacity();
    UpdateBurnButton();
}

void CVelderDlg::RemoveSelected()
{
    const std::optional<size_t> row = fileList->SelectedRow();
    // Nothing happens when no row is selected or the row holds no item.
    if (!row || !fileList->Lines().Line(*row).item) {
        return;
    }
    const std::string name = fileList->Lines().Line(*row).item->GetName();
    if (!Box(EBox::kQuestion, "Are you sure you want to remove \"" + name + "\"?")) {
        return;
    }
    // RemoveLine hands back the item, and the session drops it by its pointer.
    session.RemoveItem(fileList->RemoveLine(*row).get());
    listBurned = false;
    fileList->clearSelection();
    UpdateRemoveButton();
    UpdateBurnButton();
    UpdateCapacity();
}

void CVelderDlg::OnJolietClicked()
{
    // Checking Joliet also checks ISO; unchecking Joliet leaves ISO as it is.
    if (jolietCheck->isChecked()) {
        isoCheck->setChecked(true);
    }
}

void CVelderDlg::UpdateRockRidgeCheck()
{
    // Rock Ridge lives in the ISO 9660 tree, which Joliet brings too.
    rockRidgeCheck->setEnabled(isoCheck->isChecked() || jolietCheck->isChecked());
}

void CVelderDlg::BurnOrCancel()
{
    job->BurnOrCancel();
}

SBurnSnapshot CVelderDlg::TakeBurnSnapshot()
{
    // The fields are read before the controls are disabled and the snapshot is taken, so the
    // snapshot carries the user's last edits.
    ExchangeFromControls();
    EnableControls(false);
    TakeSelections();
    SBurnSnapshot snapshot = session.TakeBurnSnapshot();
    // Kept so that MayQueryRecorder can refuse queries to this recorder while the burn runs.
    burningDeviceId = snapshot.deviceUniqueId;
    RememberChoices();
    return snapshot;
}

void CVelderDlg::ShowMessage(const std::string& text)
{
    OnWindowThread([&] { Box(EBox::kMessage, text); });
}

void CVelderDlg::ShowUnknownErrorCode()
{
    OnWindowThread([&] { Box(EBox::kMessage, kUnknownErrorCodeText); });
}

void CVelderDlg::OnBurnStatus(const std::string& text)
{
    OnWindowThread([&] { SetStatus(text); });
}

void CVelderDlg::OnBurnDone(int32_t code, const std::string& text)
{
    OnWindowThread([&] {
        // The burn thread waits for this: its list of files left out is final.
        const int selected = session.SelectedDevice();
        const bool toImage =
            code >= 0 && selected >= 0 &&
            session.Devices()[static_cast<size_t>(selected)].device->GetUniqueId().rfind("image:",
                                                                                         0) == 0;
        if (!AppendBurnResult(resultFile,
                              BurnResultLine(code, text, job->GetLeftOut().size(),
                                             toImage ? job->LastImagePath() : std::string()))) {
            // A result file that cannot be written is reported only in the status line.
            SetStatus("Cannot write the result file " + resultFile);
        }
        if (code >= 0) {
            listBurned = true; // even with files left out: the report named them
        }
        if (!text.empty()) {
            SetStatus(text);
        } else if (code >= 0) {
            std::string report = "Burn completed successfully!";
            if (const std::string image = session.ImageWritten(); !image.empty()) {
                report += " Image: " + image;
            }
            SetStatus(report);
            // Shows the final total time with zero remaining.
            ShowTimes(clock.totalSeconds, 0);
            // In this box OK means done: the window closes with -1 as its result. Cancel keeps the
            // window open for another copy.
            if (session.Fields().askForAnotherCopy && !closeRequested && !destroying &&
                Box(EBox::kOkCancel, "This disk is complete, press, OK to continue, or Cancel if "
                                     "you want to burn another copy of this same disk.")) {
                closeRequested = true;
                closeResult = -1;
            }
        } else if (!closeRequested) {
            Box(EBox::kMessage,
                StrFormat("Burn failed! Error: 0x%08x", static_cast<uint32_t>(code)));
        }
        if (code < 0) {
            job->SetCancel(true);
        }
        countdown.stop();
        EnableControls(true);
        // A close requested while the burn ran happens now, after the controls are enabled again.
        if (closeRequested) {
            CloseWhenThreadEnds(closeResult);
        }
    });
}

intptr_t CVelderDlg::SendBurnProgress(int32_t action, const BurnProgressInfo* info)
{
    // Starts at 1 (go on) and is replaced by OnBurnProgress's answer; `info` is read on the
    // window's thread while the caller waits.
    intptr_t answer = 1;
    OnWindowThread([&] { answer = OnBurnProgress(action, *info); });
    return answer;
}

void CVelderDlg::ShowSupportedMedia()
{
    const int index = deviceCombo->currentIndex();
    const std::vector<SRecorderEntry>& devices = session.Devices();
    if (index < 0 || index >= static_cast<int>(devices.size()) ||
        !devices[static_cast<size_t>(index)].device) {
        return;
    }
    std::string text;
    // If no text can be had, the previous media text stays.
    if (SupportedMediaText(*devices[static_cast<size_t>(index)].device, &text)) {
        mediaTypesText->setText(Text(text));
    }
}

void CVelderDlg::ReadInsertedDisc()
{
    // The selections go to the session first so that the disc is read from the recorder now
    // chosen.
    TakeSelections();
    session.ReadInsertedDisc(*this);
}

bool CVelderDlg::MayQueryRecorder(const std::string& uniqueId)
{
    // The recorder a burn is using is not opened again meanwhile: the query ends as one that
    // could not have the recorder, and the burn's disc, speed and free space stay as they were.
    return !(job->IsThreadRunning() && uniqueId == burningDeviceId);
}

void CVelderDlg::ShowQueryRunning(bool running)
{
    if (running) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void CVelderDlg::ShowSpeeds()
{
    speedCombo->clear();
    for (const SSpeedEntry& speed : session.Speeds()) {
        speedCombo->addItem(Text(speed.text), speed.sectorsPerSecond);
    }
    // The last entry is selected; an empty list gives -1.
    speedCombo->setCurrentIndex(speedCombo->count() - 1);
}

void CVelderDlg::SelectSpeed(const std::string& text)
{
    std::string wanted = text;
    if (!wanted.empty() && wanted.back() == 'x') {
        // The text is normalized to end in "X". For example, "8" and "8x" both become "8X", and an
        // empty text stays empty; only an exact entry text is selected.
        wanted.back() = 'X';
    }
    if (!wanted.empty() && wanted.back() != 'X') {
        wanted += 'X';
    }
    const int found = speedCombo->findText(Text(wanted));
    if (found >= 0) {
        speedCombo->setCurrentIndex(found);
    }
}

bool CVelderDlg::MayClose(int result)
{
    // When idle, the window may close with no items, with the list already burned, or on an
    // explicit Yes.
    if (!job->IsBurning() && !job->IsThreadRunning()) {
        // Mavrel waits on this window for its disk: a stray Enter must not skip it.
        return !session.HasItems() || listBurned || Box(EBox::kQuestionNoFirst, kCloseUnburnedText);
    }
    // Only the first close request asks and starts the cancel; later ones do not ask again.
    if (!closeRequested) {
        if (!Box(EBox::kQuestion, kCloseDuringBurnText)) {
            return false;
        }
        closeRequested = true;
        closeResult = result;
        job->SetCancel(true);
        SetStatus("Cancelling the burn; the window closes when it has stopped...");
    }
    // The burn has already reported its end but its thread has not returned, so the close waits
    // for it.
    if (!job->IsBurning()) {
        CloseWhenThreadEnds(closeResult); // its end was reported already
    }
    // With a burn or its thread running, the answer is always false; the close happens later
    // through CloseWhenThreadEnds.
    return false;
}

void CVelderDlg::EndBySignal()
{
    closeRequested = true;
    // A signal always ends the window as rejected.
    closeResult = QDialog::Rejected;
    if (QWidget* box = QApplication::activeModalWidget(); box && box != this) {
        box->close(); // the code that asked goes on, and finds the close requested
    }
    // While burning, OnBurnDone finds closeRequested and closes the window itself.
    if (job->IsBurning()) {
        job->SetCancel(true);
        SetStatus("Cancelling the burn; the window closes when it has stopped...");
        return; // OnBurnDone closes the window
    }
    CloseWhenThreadEnds(closeResult);
}

void CVelderDlg::CloseWhenThreadEnds(int result)
{
    // The result is stored so that closePoll retries with the same value.
    closeResult = result;
    // The thread returns just after its last report, which waited for this window's answer.
    if (job->IsThreadRunning()) {
        closePoll.start();
        return;
    }
    closePoll.stop();
    // Join comes only after the thread has stopped, and done then ends the window's exec with the
    // result.
    job->Join();
    closeRequested = false;
    QDialog::done(result);
}

void CVelderDlg::closeEvent(QCloseEvent* event)
{
    // The window's close button goes through MayClose as a rejection.
    if (!MayClose(QDialog::Rejected)) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CVelderDlg::keyPressEvent(QKeyEvent* event)
{
    // No button is a default one, so Enter ends the window as OK, never presses Burn; in the
    // label's field it only takes what was typed.
    if (IsPlainEnter(*event)) {
        if (!IsTypingField(focusWidget())) {
            accept();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

void CVelderDlg::accept()
{
    // The fields and the choices are saved only when the window really closes now.
    if (!MayClose(QDialog::Accepted)) {
        return;
    }
    ExchangeFromControls();
    RememberChoices();
    QDialog::accept();
}

void CVelderDlg::reject()
{
    // Escape and the close button end up here; the choices are remembered only when closing is
    // allowed.
    if (MayClose(QDialog::Rejected)) {
        RememberChoices();
        QDialog::reject();
    }
}
