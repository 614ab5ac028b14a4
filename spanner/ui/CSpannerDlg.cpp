/*
 * Runs the main packing window. It builds its controls, reads and writes the settings profile, and
 * answers the host calls that the catalogue, packer, search and fewest engines make: status text,
 * message boxes, questions and list drawing. Each user command goes through RunCommand and a
 * CCommandScope, which marks the window busy, shows the wait cursor and refuses close requests and
 * new commands. When the outermost scope ends it paints the last status, drops input that queued
 * up meanwhile and takes any waiting drops. Packing commands first build PackSources, which leaves
 * out archived files and splits large ones; FinishPacking then resolves the split pieces, and
 * NotePlan records the facts that SavePlan writes out.
 */
#include "spanner/ui/CSpannerDlg.h"

#include "platform/common/CIniProfile.h"
#include "platform/common/FileRead.h"
#include "platform/common/FileWrite.h"
#include "platform/common/TextFormat.h"
#include "platform/widgets/DialogKeys.h"
#include "spanner/catalogue/ScanPath.h"
#include "spanner/mastering/NameChanges.h"
#include "spanner/model/ListLines.h"
#include "spanner/output/CWriteDriver.h"
#include "spanner/packing/PlanRefit.h"
#include "spanner/plan/PlanJson.h"
#include "spanner/ui/CAboutDlg.h"
#include "spanner/ui/CReportBox.h"
#include "spanner/ui/CRestoreDlg.h"
#include "spanner/ui/SpannerIcon.h"
#include "spanner/ui/SpannerWidgets.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <numeric>

namespace {

// The shortest gap between two status paints, 16667 microseconds, which allows about sixty paints
// a second. SetStatus paints at once only when this much time has passed since lastStatusPaint;
// otherwise statusTimer paints later.
constexpr auto kFrame = std::chrono::microseconds(16667);

// Title of the file list's group while the disk list has focus; eventFilter swaps between it and
// the source caption.
const char* const kFileListDiskCaption = "File List";
// Shown in the status line when the Disk Size field takes focus, as kDirectoryHint is for the
// directory field.
const char* const kDiskSizeHint = "CD: 700; DVD: 4481; DVD-Dual Layer: 8150; BD-R 23790";
const char* const kDirectoryHint = "Enter the directory where you wish to save temporary files. "
                                   "This directory must already exist.";

// Message texts may hold "\n\r" pairs; a label wants plain line feeds.
QString MessageText(const std::string& text)
{
    QString shown = QString::fromStdString(text);
    // Order matters: "\n\r" pairs are replaced first and then "\r\n", so each pair becomes one
    // line feed and only lone carriage returns are left for the last replace. Example:
    // "a\n\rb\r\nc\rd" becomes "a\nb\nc\nd".
    shown.replace(QLatin1String("\n\r"), QLatin1String("\n"));
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

// Keeps the window's own changes to a list from reading as the user's selection.
class CListUpdate
{
public:
    // Counts nesting rather than setting a flag, so guards can overlap. The selection handlers
    // ignore changes while the counter is above zero, and the destructor lowers it again even when
    // the guarded code throws.
    explicit CListUpdate(int& counter) : count(counter) { ++count; }
    ~CListUpdate() { --count; }
    CListUpdate(const CListUpdate&) = delete;
    CListUpdate& operator=(const CListUpdate&) = delete;

private:
    int& count;
};

// Whether taking row `row` out of the list's lines leaves `lines`.
bool TakesRow(const CLinesModel& shown, const std::vector<std::string>& lines, size_t row)
{
    // The list must hold exactly one line more than `lines`, and row may be at most lines.size(),
    // which is the index of the last shown line.
    if (lines.size() + 1 != shown.Count() || row > lines.size()) {
        return false;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        // Lines before row must match at the same index; lines from row on match one place further
        // down. Example: shown a,b,c with lines a,c and row 1 compares shown 0 with a and shown 2
        // with c, so it is true.
        if (shown.Line(i < row ? i : i + 1) != lines[i]) {
            return false;
        }
    }
    return true;
}

// Brings `list` to `lines` when they differ from its lines by one line added at the end or one
// line taken out (the selected one when that fits, as the window takes out the selected line),
// or not at all; false when they differ otherwise.
bool RedrawByOneLine(CLineList& list, const std::vector<std::string>& lines)
{
    const CLinesModel& shown = list.Lines();
    const size_t count = shown.Count();
    size_t same = 0;
    // same counts the leading lines that both lists hold alike.
    while (same < count && same < lines.size() && shown.Line(same) == lines[same]) {
        ++same;
    }
    // Nothing changed, so nothing is drawn and the selection stays as it is.
    if (lines.size() == count && same == count) {
        return true;
    }
    // One line added at the end: only that line is appended, and the other lines keep their
    // selection.
    if (lines.size() == count + 1 && same == count) {
        list.Lines().Append(lines.back());
        return true;
    }
    // The selected row is tried first, because with duplicate lines the first mismatch need not be
    // the line that was taken out. Example: shown a,a,b with row 0 selected and lines a,b gives
    // same 1, yet row 0 also fits, so row 0 is the one removed.
    if (const std::optional<size_t> selected = list.SelectedRow();
        selected && TakesRow(shown, lines, *selected)) {
        list.RemoveLine(*selected);
        return true;
    }
    // With no selection that fits, the first differing line is tried.
    if (TakesRow(shown, lines, same)) {
        list.RemoveLine(same);
        return true;
    }
    // Anything else, such as two lines changed, is left to the caller's full redraw.
    return false;
}

// Swallows the clicks and keys that reached a window while a command held it: the desktop
// keeps them queued, and taken late they would act on a window the user no longer saw.
class CInputDiscarder : public QObject
{
public:
    explicit CInputDiscarder(QWidget* busyWindow) : window(busyWindow) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only input events are dropped; paints, timers and every other event still pass.
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            // Input to the window's own native window counts, and so does input to any widget
            // whose top-level window is this one. Input to other windows, such as a message box,
            // passes through.
            if (watched == window->windowHandle()) {
                return true;
            }
            if (auto* widget = qobject_cast<QWidget*>(watched)) {
                return widget->window() == window;
            }
            return false;
        default:
            return false;
        }
    }

private:
    QWidget* window;
};

// The largest size OpenPlan asks ReadWholeFile to read.
constexpr uint64_t kPlanLimit = kMaxPlanBytes;

// Commands shorter than this leave no input worth dropping.
constexpr auto kDiscardAfter = std::chrono::milliseconds(150);

} // namespace

// One command of the window: it takes no input and ignores close requests meanwhile, the
// cursor says so, and the last status text shows when it ends.
class CSpannerDlg::CCommandScope
{
public:
    // outer is true only for the first scope in a nesting. Inner scopes, such as a selection
    // change made inside a command, neither set busy nor touch the cursor.
    explicit CCommandScope(CSpannerDlg& window)
        : dlg(window), outer(!window.busy), start(std::chrono::steady_clock::now())
    {
        if (outer) {
            dlg.busy = true;
            QApplication::setOverrideCursor(Qt::WaitCursor);
        }
    }
    ~CCommandScope()
    {
        if (!outer) {
            return;
        }
        // Shows the text of the command's last SetStatus before the window takes input again.
        dlg.PaintStatus();
        // processEvents delivers what is queued at this moment while the filter swallows the input
        // among it. The filter is installed only for this call, and only when the command lasted
        // at least kDiscardAfter.
        if (std::chrono::steady_clock::now() - start >= kDiscardAfter) {
            CInputDiscarder discarder(&dlg);
            qApp->installEventFilter(&discarder);
            QCoreApplication::processEvents();
            qApp->removeEventFilter(&discarder);
        }
        // busy is cleared only after the discard, so a queued TakePendingDrops that runs inside
        // processEvents finds the window busy and leaves its drops waiting.
        dlg.busy = false;
        QApplication::restoreOverrideCursor();
        if (!dlg.pendingDrops.empty()) {
            // Queued rather than called, so the drops are taken after this scope and its caller
            // have fully returned.
            QTimer::singleShot(0, &dlg, &CSpannerDlg::TakePendingDrops);
        }
    }
    CCommandScope(const CCommandScope&) = delete;
    CCommandScope& operator=(const CCommandScope&) = delete;

private:
    CSpannerDlg& dlg;
    bool outer;
    std::chrono::steady_clock::time_point start;
};

CSpannerDlg::CSpannerDlg(std::string profileFile, QWidget* parent)
    : QDialog(parent), profilePath(std::move(profileFile)), catalogue(*this), packer(*this),
      search(*this, packer), fewest(*this, packer, std::string())
{
    setObjectName(QStringLiteral("CSpannerDlg"));
    setWindowTitle(QStringLiteral("Mavrel"));
    setWindowIcon(SpannerIcon());
    // A window of its own with a taskbar button, not a transient dialog.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    // Single-shot: SetStatus starts it only when it is not already running, and on timeout
    // PaintStatus shows whatever text came last.
    statusTimer.setSingleShot(true);
    // 17 ms is just past kFrame, so the timed paint lands after the frame gap has run out.
    statusTimer.setInterval(17);
    connect(&statusTimer, &QTimer::timeout, this, &CSpannerDlg::PaintStatus);

    BuildControls();
    ConnectControls();

    // The desktop gives a Qt window no system menu to add to; the window's own context menu
    // carries the entry instead.
    auto* about = new QAction(QStringLiteral("&About Mavrel"), this);
    about->setObjectName(QStringLiteral("aboutAction"));
    connect(about, &QAction::triggered, this, &CSpannerDlg::ShowAbout);
    addAction(about);
    savePlanAction = new QAction(QStringLiteral("Save plan..."), this);
    savePlanAction->setObjectName(QStringLiteral("savePlanAction"));
    // Stays off until NotePlan or OpenPlan has a plan to save.
    savePlanAction->setEnabled(false);
    connect(savePlanAction, &QAction::triggered, this, &CSpannerDlg::SavePlan);
    addAction(savePlanAction);
    auto* openPlan = new QAction(QStringLiteral("Open plan..."), this);
    openPlan->setObjectName(QStringLiteral("openPlanAction"));
    connect(openPlan, &QAction::triggered, this, &CSpannerDlg::OpenPlan);
    addAction(openPlan);
    // Without a file manager to drag from, the same road as a drop.
    auto* addFiles = new QAction(QStringLiteral("Add files..."), this);
    addFiles->setObjectName(QStringLiteral("addFilesAction"));
    connect(addFiles, &QAction::triggered, this, &CSpannerDlg::AddFiles);
    addAction(addFiles);
    auto* addFolder = new QAction(QStringLiteral("Add folder..."), this);
    addFolder->setObjectName(QStringLiteral("addFolderAction"));
    connect(addFolder, &QAction::triggered, this, &CSpannerDlg::AddFolder);
    addAction(addFolder);
    auto* restore = new QAction(QStringLiteral("Restore a set..."), this);
    restore->setObjectName(QStringLiteral("restoreSetAction"));
    connect(restore, &QAction::triggered, this, &CSpannerDlg::OpenRestore);
    addAction(restore);
    auto* chooseArchived =
        new QAction(QStringLiteral("Leave out files already on earlier sets..."), this);
    chooseArchived->setObjectName(QStringLiteral("skipArchivedAction"));
    connect(chooseArchived, &QAction::triggered, this, &CSpannerDlg::ChooseArchivedSets);
    addAction(chooseArchived);
    clearArchivedAction =
        new QAction(QStringLiteral("Pack files already on earlier sets again"), this);
    clearArchivedAction->setObjectName(QStringLiteral("clearArchivedAction"));
    // Enabled only while earlier sets are chosen: ChooseArchivedSets turns it on and
    // ClearArchivedSets turns it off.
    clearArchivedAction->setEnabled(false);
    connect(clearArchivedAction, &QAction::triggered, this, &CSpannerDlg::ClearArchivedSets);
    addAction(clearArchivedAction);
    // The actions added above make up the right-click menu.
    setContextMenuPolicy(Qt::ActionsContextMenu);

    // Comes after BuildControls, since loading fills the controls it created.
    LoadSettings();
}

CSpannerDlg::~CSpannerDlg() = default;

void CSpannerDlg::ConnectControls()
{
    const auto takeDrop = [this](const DroppedUris& dropped) {
        // The scan runs once the drag is over, so the file manager is not held up meanwhile;
        // queued now, so drops are taken in the order they came.
        pendingDrops.push_back(dropped);
        QTimer::singleShot(0, this, &CSpannerDlg::TakePendingDrops);
    };
    // Both lists feed the same queue, so drops on either are taken in arrival order.
    sourceList->SetDropHandler(takeDrop);
    fileList->SetDropHandler(takeDrop);

    connect(sourceList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CSpannerDlg::OnSourceSelectionChanged);
    connect(diskList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CSpannerDlg::OnDiskSelectionChanged);
    connect(fileList, &QAbstractItemView::doubleClicked, this, &CSpannerDlg::OnFileListDoubleClick);

    connect(inOrderButton, &QPushButton::clicked, this, &CSpannerDlg::OnInOrder);
    connect(keepFoldersButton, &QPushButton::clicked, this, &CSpannerDlg::OnReorderKeepFolders);
    connect(fitMostButton, &QPushButton::clicked, this, &CSpannerDlg::OnReorderFlat);
    connect(fewestButton, &QPushButton::clicked, this, &CSpannerDlg::OnFewest);
    connect(removeButton, &QPushButton::clicked, this, &CSpannerDlg::OnRemove);
    connect(clearAllButton, &QPushButton::clicked, this, &CSpannerDlg::OnClearAll);
    connect(writeSelectedButton, &QPushButton::clicked, this, &CSpannerDlg::OnWriteSelected);
    connect(writeAllButton, &QPushButton::clicked, this, &CSpannerDlg::OnWriteAll);
    connect(helpButton, &QPushButton::clicked, this, &CSpannerDlg::OpenHelp);

    // Each of these goes through ClickChoice, which applies the choice rules to all choices at
    // once and then sets every button from the result.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             internalRadio, irpRadio, isoRadio, udfRadio, jolietRadio, iso1999Radio, launchCheck,
             checksumsCheck}) {
        connect(button, &QAbstractButton::clicked, this, [this, button] { ClickChoice(button); });
    }
    // The recovery box keeps its click as it is; it only adds a status note when recovery is
    // turned on while irpRadio is checked.
    connect(recoveryCheck, &QAbstractButton::clicked, this, [this](bool on) {
        if (on && irpRadio->isChecked()) {
            SetStatus(kNoRecoveryInProjectText);
        }
    });

    // Focus changes on these four reach eventFilter, which sets the file group's caption or a
    // status hint.
    for (QWidget* widget :
         std::initializer_list<QWidget*>{sourceList, diskList, diskSizeEdit, directoryEdit}) {
        widget->installEventFilter(this);
    }
}

// Settings

void CSpannerDlg::LoadSettings()
{
    CIniProfile profile;
    // A failed load that gives an empty reason shows nothing; a stated reason is shown, and the
    // defaults are used.
    if (std::string refused; !profile.Load(profilePath, &refused) && !refused.empty()) {
        MessageBox("The settings profile " + profilePath + " was not read (" + refused +
                   "); the defaults are used.");
    }
    // loaded keeps every setting that was read, including those with no control in the window;
    // SaveSettings starts from it.
    loaded = LoadSpannerSettings(profile);
    diskSizeEdit->setText(QString::fromStdString(loaded.diskSize));
    SetChoices(loaded.choices);
    fewestKeepCheck->setChecked(loaded.fewestKeepFolders);
    splitLargeCheck->setChecked(loaded.splitLarge);
    directoryEdit->setText(QString::fromStdString(loaded.outputDirectory));
}

void CSpannerDlg::SaveSettings()
{
    // Read again, so that whatever else the file holds survives.
    CIniProfile profile;
    if (std::string refused; !profile.Load(profilePath, &refused) && !refused.empty()) {
        return; // saving would replace what could not be read
    }
    // Starting from loaded writes settings that have no control back exactly as they were read.
    SpannerSettings settings = loaded;
    settings.diskSize = GetDiskSizeText();
    settings.choices = GetOutputChoices();
    settings.fewestKeepFolders = fewestKeepCheck->isChecked();
    settings.splitLarge = splitLargeCheck->isChecked();
    settings.outputDirectory = directoryEdit->text().toStdString();
    StoreSpannerSettings(settings, profile);
    if (std::string refused; !profile.Save(profilePath, &refused)) {
        MessageBox(refused); // costs only the settings, but the user should know
    }
}

void CSpannerDlg::SetChoices(const OutputChoices& choices)
{
    internalRadio->setChecked(choices.useInternal);
    irpRadio->setChecked(choices.useIrp);
    isoRadio->setChecked(choices.useIso);
    udfRadio->setChecked(choices.useUdf);
    jolietRadio->setChecked(choices.useJoliet);
    iso1999Radio->setChecked(choices.useIso1999);
    launchCheck->setChecked(choices.launchBurner);
    checksumsCheck->setChecked(choices.addChecksums);
    recoveryCheck->setChecked(choices.addRecovery);
    recoveryPercentBox->setValue(choices.recoveryPercent);
}

void CSpannerDlg::ClickChoice(QAbstractButton* button)
{
    OutputChoices choices = GetOutputChoices();
    // Any button not matched below is launchCheck, the only other button connected to this method.
    ChoiceButton which = ChoiceButton::kLaunch;
    if (button == internalRadio) {
        which = ChoiceButton::kInternal;
    } else if (button == irpRadio) {
        which = ChoiceButton::kIrp;
    } else if (button == isoRadio) {
        which = ChoiceButton::kIso;
    } else if (button == udfRadio) {
        which = ChoiceButton::kUdf;
    } else if (button == jolietRadio) {
        which = ChoiceButton::kJoliet;
    } else if (button == iso1999Radio) {
        which = ChoiceButton::kIso1999;
    } else if (button == checksumsCheck) {
        // The check boxes have already turned themselves over; the rules turn them once more.
        which = ChoiceButton::kChecksums;
        choices.addChecksums = !choices.addChecksums;
    } else {
        choices.launchBurner = !choices.launchBurner;
    }
    // The free function of the same name applies the rules to choices and returns the status text;
    // the buttons are then set from the changed choices.
    const std::string status = ::ClickChoice(choices, which);
    SetChoices(choices);
    SetStatus(status);
}

// Closing

void CSpannerDlg::closeEvent(QCloseEvent* event)
{
    // A close during a command is refused, so the settings are saved only when the window is idle.
    if (busy) {
        event->ignore();
        return;
    }
    SaveSettings();
    QDialog::closeEvent(event);
}

void CSpannerDlg::keyPressEvent(QKeyEvent* event)
{
    // With no default button, Enter ends the window as OK would: nothing is saved. In the Disk
    // Size or the directory it only takes what was typed.
    if (IsPlainEnter(*event)) {
        if (!IsTypingField(focusWidget())) {
            // accept goes through MayClose, so a list or plan still prompts before the window
            // ends.
            accept();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

void CSpannerDlg::accept()
{
    if (MayClose()) {
        QDialog::accept();
    }
}

void CSpannerDlg::reject()
{
    if (MayClose()) {
        QDialog::reject();
    }
}

bool CSpannerDlg::MayClose()
{
    if (busy) {
        return false;
    }
    // Nothing would be lost, so the window closes without asking.
    if (catalogue.Sources().empty() && packer.Plan().empty()) {
        return true;
    }
    // Save is offered only when a plan exists. A save answer closes the window only if SavePlan
    // returns true, so a cancelled file dialog keeps the window open.
    switch (AskClose(!packer.Plan().empty())) {
    case ECloseAnswer::kSavePlan:
        return SavePlan();
    case ECloseAnswer::kClose:
        return true;
    case ECloseAnswer::kCancel:
        break;
    }
    return false;
}

CSpannerDlg::ECloseAnswer CSpannerDlg::AskClose(bool offerSave)
{
    const std::string text = "Close Mavrel? The list and the plan will be lost.";
    if (closeQuestion) {
        // When closeQuestion is set, it answers in place of the box.
        return closeQuestion(text, offerSave);
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Mavrel"), QString::fromStdString(text),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("closeQuestion"));
    QPushButton* save = offerSave
                            ? box.addButton(QStringLiteral("Save plan..."), QMessageBox::AcceptRole)
                            : nullptr;
    QPushButton* close = box.addButton(QStringLiteral("Close"), QMessageBox::DestructiveRole);
    // A second stray key keeps the window.
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    if (save != nullptr && box.clickedButton() == save) {
        return ECloseAnswer::kSavePlan;
    }
    // Every answer but Close, including Escape through the cancel button, counts as Cancel.
    return box.clickedButton() == close ? ECloseAnswer::kClose : ECloseAnswer::kCancel;
}

void CSpannerDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The manual opens on the first show only, and quietly, leaving no status text if it fails.
    if (!openedOnce) {
        openedOnce = true;
        OpenManual(false);
    }
}

bool CSpannerDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Only focus arrivals are acted on; the event is always passed on to the base class.
    if (event->type() == QEvent::FocusIn) {
        if (watched == sourceList) {
            fileGroup->setTitle(QString::fromUtf8(kFileListSourceCaption));
        } else if (watched == diskList) {
            fileGroup->setTitle(QString::fromUtf8(kFileListDiskCaption));
        } else if (watched == diskSizeEdit) {
            SetStatus(kDiskSizeHint);
        } else if (watched == directoryEdit) {
            SetStatus(kDirectoryHint);
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ISpannerHost

void CSpannerDlg::SetStatus(std::string_view text)
{
    statusText.assign(text);
    statusPending = true;
    // Example: a text set 5 ms after the last paint starts the 17 ms timer. A second text set 10
    // ms later only replaces statusText, and the timer paints that latest text.
    if (std::chrono::steady_clock::now() - lastStatusPaint >= kFrame) {
        PaintStatus();
    } else if (!statusTimer.isActive()) {
        statusTimer.start();
    }
}

void CSpannerDlg::PaintStatus()
{
    // inStatusPaint stops the processEvents below from starting a second paint inside this one;
    // statusPending makes a call with no new text do nothing.
    if (!statusPending || inStatusPaint) {
        return;
    }
    inStatusPaint = true;
    statusPending = false;
    lastStatusPaint = std::chrono::steady_clock::now();
    statusLine->SetText(QString::fromStdString(statusText));
    if (busy && isVisible()) {
        // The command holds the thread: paint now, and let the desktop see we are alive.
        statusLine->repaint();
        // User input stays queued here; CCommandScope's discarder deals with it when the command
        // ends.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    inStatusPaint = false;
}

void CSpannerDlg::MessageBox(const std::string& text)
{
    MessageBoxWithDetails(text, {});
}

void CSpannerDlg::MessageBoxWithDetails(const std::string& text, const std::string& details)
{
    // The latest status is shown before the box, which holds the thread until it is answered.
    PaintStatus();
    // When messageHandler is set, it takes the place of any box, long or short.
    if (messageHandler) {
        messageHandler(text, details);
        return;
    }
    // The box takes input even while a command waits on it.
    const bool waitCursor = QApplication::overrideCursor() != nullptr;
    if (waitCursor) {
        // The arrow cursor is pushed over the wait cursor and popped afterwards, so the command's
        // cursor is back once the box closes.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    const QString shown = MessageText(text);
    // Long text without details goes to the scrolling report box. Any details force a QMessageBox,
    // which has the details area.
    if (details.empty() && CReportBox::IsLong(shown)) {
        CReportBox report(QStringLiteral("Mavrel"), shown, this);
        report.exec();
    } else {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Mavrel"), shown, QMessageBox::Ok,
                        this);
        if (!details.empty()) {
            box.setDetailedText(QString::fromStdString(details));
        }
        box.exec();
    }
    if (waitCursor) {
        QApplication::restoreOverrideCursor();
    }
}

bool CSpannerDlg::ConfirmNameChanges(const std::string& text)
{
    PaintStatus();
    // The box shows the first names, long ones shortened in the middle; the whole list is one
    // click away, so the box is never wider or taller than the screen.
    constexpr int kSideCharacters = 36;
    // Two lines a change, as many changes as half the screen's height holds (3 to 12).
    const int screenHeight = screen() != nullptr ? screen()->availableGeometry().height() : 600;
    const int linesShown =
        std::clamp(screenHeight / 2 / (2 * std::max(1, fontMetrics().lineSpacing())), 3, 12);
    const auto shorten = [](const QString& side) {
        // With 36 characters, a 50-character side becomes its first 17 characters, an ellipsis and
        // its last 18: 36 in all.
        return side.size() <= kSideCharacters ? side
                                              : side.left(kSideCharacters / 2 - 1) + QChar(0x2026) +
                                                    side.right(kSideCharacters / 2);
    };
    const QString whole = MessageText(text);
    const QStringList lines = whole.split(QLatin1Char('\n'));
    QStringList shown{lines.value(0)};
    bool shortened = false;
    for (qsizetype i = 1; i < lines.size() && i <= linesShown; ++i) {
        const QString arrow = QStringLiteral(" -> ");
        const qsizetype at = lines[i].indexOf(arrow);
        // Each change on two lines: the name the disc holds under the planned one.
        const QString line = at < 0 ? shorten(lines[i])
                                    : shorten(lines[i].left(at)) + QStringLiteral("\n      -> ") +
                                          shorten(lines[i].mid(at + arrow.size()));
        // A line without an arrow counts as shortened whenever shorten changed it. A line with an
        // arrow always differs because of the added break, so only the ellipsis tells there.
        shortened = shortened || line.contains(QChar(0x2026)) || (at < 0 && line != lines[i]);
        shown << line;
    }
    if (lines.size() > linesShown + 1) {
        shown << QStringLiteral("... and %1 more").arg(lines.size() - linesShown - 1);
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Mavrel"), shown.join(QLatin1Char('\n')),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("nameChangesBox"));
    // The whole text goes into the details only when something was hidden or shortened.
    if (shortened || lines.size() > linesShown + 1) {
        box.setDetailedText(whole);
    }
    QPushButton* write = box.addButton(QStringLiteral("Write anyway"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // Write anyway is the default button and Escape cancels; any way of closing other than Write
    // anyway returns false.
    box.setDefaultButton(write);
    box.setEscapeButton(cancel);
    const bool waitCursor = QApplication::overrideCursor() != nullptr;
    if (waitCursor) {
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    box.exec();
    if (waitCursor) {
        QApplication::restoreOverrideCursor();
    }
    return box.clickedButton() == write;
}

bool CSpannerDlg::AskYesNo(const std::string& text)
{
    PaintStatus();
    if (questionHandler) {
        return questionHandler(text);
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Mavrel"), MessageText(text),
                    QMessageBox::Yes | QMessageBox::No, this);
    // No is the default, so a stray Enter answers No.
    box.setDefaultButton(QMessageBox::No);
    const bool waitCursor = QApplication::overrideCursor() != nullptr;
    if (waitCursor) {
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    const bool yes = box.exec() == QMessageBox::Yes;
    if (waitCursor) {
        QApplication::restoreOverrideCursor();
    }
    return yes;
}

void CSpannerDlg::Beep(int, int)
{
    // Both arguments are ignored; one toolkit beep sounds.
    QApplication::beep();
}

std::string CSpannerDlg::GetDiskSizeText()
{
    return diskSizeEdit->text().toStdString();
}

ModifierKeys CSpannerDlg::GetModifierKeys()
{
    const Qt::KeyboardModifiers keys = QGuiApplication::queryKeyboardModifiers();
    return ModifierKeys{keys.testFlag(Qt::ShiftModifier), keys.testFlag(Qt::ControlModifier)};
}

OutputChoices CSpannerDlg::GetOutputChoices()
{
    OutputChoices choices;
    choices.useInternal = internalRadio->isChecked();
    choices.useIrp = irpRadio->isChecked();
    choices.useIso = isoRadio->isChecked();
    choices.useUdf = udfRadio->isChecked();
    choices.useJoliet = jolietRadio->isChecked();
    choices.useIso1999 = iso1999Radio->isChecked();
    choices.launchBurner = launchCheck->isChecked();
    choices.addChecksums = checksumsCheck->isChecked();
    choices.addRecovery = recoveryCheck->isChecked();
    choices.recoveryPercent = recoveryPercentBox->value();
    return choices;
}

std::string CSpannerDlg::GetOutputDirectory()
{
    return WithClosingSlash(directoryEdit->text().toStdString());
}

SCommandSettings CSpannerDlg::GetSettings()
{
    // The disk size is parsed from the field on every call. The parent sets and the split choice
    // come from the window's current state, not from the profile.
    SCommandSettings settings{ParseDiskSizeField(GetDiskSizeText()), GetOutputChoices(),
                              GetOutputDirectory()};
    settings.parentSets = archived.SetIds();
    settings.splitLarge = splitLargeCheck->isChecked();
    return settings;
}

std::string CSpannerDlg::GetTitle()
{
    return windowTitle().toStdString();
}

void CSpannerDlg::SetTitle(const std::string& title)
{
    setWindowTitle(QString::fromStdString(title));
}

void CSpannerDlg::WaitUntil(const std::function<bool()>& done)
{
    // Marks the window busy for the wait, or does nothing more when a command already holds it.
    CCommandScope scope(*this);
    PaintStatus();
    // Returns at once when done is already true, without entering the loop.
    if (done()) {
        return;
    }
    // Paints and answers the desktop, but takes no input until the outside program is done.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    // done is checked every 20 ms. The loop excludes user input, so clicks wait in the queue for
    // the scope's discarder.
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void CSpannerDlg::ShowSources(const std::vector<SourceItem>& sources)
{
    std::vector<std::string> lines;
    lines.reserve(sources.size());
    for (const SourceItem& item : sources) {
        lines.push_back(item.path);
    }
    // The guard covers the redraw, so its selection changes don't reach OnSourceSelectionChanged.
    const CListUpdate update(listUpdates);
    // A drop adds a line and a removal takes one: the other lines keep their selection.
    if (!RedrawByOneLine(*sourceList, lines)) {
        sourceList->Lines().SetLines(std::move(lines));
    }
    totalLabel->setText(QString::fromStdString(FormatTotalLine(sources)));
}

void CSpannerDlg::ShowSourceFiles(const SourceItem* source)
{
    std::vector<std::string> lines;
    if (source != nullptr) {
        lines.reserve(source->files.size());
        for (const FileRecord& record : source->files) {
            // Each shown size is record.size less kFileAllowanceBytes.
            lines.push_back(FormatFileLine(record.path, record.size - kFileAllowanceBytes));
        }
    }
    const CListUpdate update(listUpdates);
    // A file taken off the shown source takes its line only; anything else is drawn anew.
    if (lines.size() + 1 != fileList->Lines().Count() || !RedrawByOneLine(*fileList, lines)) {
        fileList->Lines().SetLines(std::move(lines));
    }
}

void CSpannerDlg::ShowPlan(const DiskPlan& plan, int64_t diskSize)
{
    {
        const CListUpdate update(listUpdates);
        // diskLines keeps the plain lines, so ShowDiskOutcome builds each marked line from the
        // plain one and a later outcome replaces the earlier mark instead of adding to it.
        diskLines = DiskListLines(plan, diskSize);
        diskList->Lines().SetLines(diskLines);
    }
    diskGroup->setTitle(QString::fromStdString(FormatDiskGroupCaption(plan)));
}

void CSpannerDlg::ShowDiskOutcome(size_t index, const SDiskOutcome& outcome)
{
    // An index beyond the plan's lines is ignored.
    if (index < diskLines.size()) {
        diskList->Lines().SetLine(index, diskLines[index] + "  [" + DiskEndMark(outcome) + "]");
    }
}

// Commands

void CSpannerDlg::AddDroppedPaths(const DroppedUris& dropped)
{
    // Queued behind any drops already waiting, so the order holds even when this is called
    // directly.
    pendingDrops.push_back(dropped);
    TakePendingDrops();
}

void CSpannerDlg::TakePendingDrops()
{
    // While a command runs the drops wait; its end calls us again.
    while (!busy && !pendingDrops.empty()) {
        const DroppedUris dropped = std::move(pendingDrops.front());
        pendingDrops.erase(pendingDrops.begin());
        // Each drop gets a scope of its own, so busy is true during its scan. When more drops
        // remain, the scope's end also queues a call; the loop takes them first, and that later
        // call finds the queue empty.
        CCommandScope scope(*this);
        catalogue.AddDroppedPaths(dropped.paths);
        // refused holds the items that were not paths on this computer; they are listed one to a
        // line.
        if (!dropped.refused.empty()) {
            std::string text =
                "Only files and folders of this computer can be added; these were not:";
            for (const std::string& item : dropped.refused) {
                text += "\n" + item;
            }
            MessageBox(text);
        }
    }
}

void CSpannerDlg::ShowDiskFiles(size_t index)
{
    std::vector<std::string> lines;
    // An index beyond the plan shows an empty file list.
    if (index < packer.Plan().size()) {
        for (const DiskEntry& entry : packer.Plan()[index].entries) {
            lines.push_back(entry.sourcePath.Str());
        }
    }
    const CListUpdate update(listUpdates);
    fileList->Lines().SetLines(std::move(lines));
}

void CSpannerDlg::OpenHelp()
{
    OpenManual(true);
}

void CSpannerDlg::OpenManual(bool sayWhenItFails)
{
    const QString url = QString::fromStdString(HelpUrlOf(loaded)).trimmed();
    if (url.isEmpty()) {
        return;
    }
    if (urlHandler) {
        urlHandler(url);
        return;
    }
    // Lets scripted runs and machines without a browser keep it shut.
    if (!qEnvironmentVariableIsEmpty("MAVREL_NO_BROWSER")) {
        return;
    }
    // At start a machine without a browser keeps its quiet "Status".
    if (!QDesktopServices::openUrl(QUrl(url)) && sayWhenItFails) {
        SetStatus("Could not open the manual page " + url.toStdString());
    }
}

void CSpannerDlg::ShowAbout()
{
    if (busy) {
        return;
    }
    CAboutDlg about(this);
    about.exec();
}

void CSpannerDlg::OnSourceSelectionChanged()
{
    // Changes the window makes itself are ignored, so only the user's selection runs the command.
    if (listUpdates > 0) {
        return;
    }
    const std::optional<size_t> row = sourceList->SelectedRow();
    if (!row) {
        return;
    }
    CCommandScope scope(*this);
    catalogue.ShowSourceFiles(*row);
    // The guard keeps the clearing from running OnDiskSelectionChanged, which would replace the
    // source's files with a disk's.
    const CListUpdate update(listUpdates);
    diskList->ClearSelection();
}

void CSpannerDlg::OnDiskSelectionChanged()
{
    if (listUpdates > 0) {
        return;
    }
    const std::optional<size_t> row = diskList->SelectedRow();
    if (!row) {
        return;
    }
    CCommandScope scope(*this);
    ShowDiskFiles(*row);
    const CListUpdate update(listUpdates);
    sourceList->ClearSelection();
}

void CSpannerDlg::RunCommand(const std::function<void()>& body)
{
    // A second command while one runs is dropped, not queued.
    if (busy) {
        return;
    }
    CCommandScope scope(*this);
    body();
}

void CSpannerDlg::OnFileListDoubleClick()
{
    const std::optional<size_t> source = sourceList->SelectedRow();
    const std::optional<size_t> file = fileList->SelectedRow();
    // While a disk's files are shown, the source selection has been cleared, so a double click
    // there removes nothing.
    if (source && file) {
        RunCommand([&] { catalogue.RemoveSourceFile(*source, *file); });
    }
}

void CSpannerDlg::OnRemove()
{
    RunCommand([this] {
        if (const std::optional<size_t> row = sourceList->SelectedRow()) {
            catalogue.RemoveSource(*row);
        }
        // UpdateTotal runs even when nothing was selected.
        catalogue.UpdateTotal();
    });
}

void CSpannerDlg::OnClearAll()
{
    RunCommand([this] {
        while (!catalogue.Sources().empty()) {
            // Always removes row 0 until the list is empty.
            catalogue.RemoveSource(0);
        }
        catalogue.UpdateTotal();
    });
}

const std::vector<SourceItem>& CSpannerDlg::PackSources()
{
    // Each packing starts with a fresh splitter and an empty left-out record, so FinishPacking
    // sees only this run's pieces.
    splitter = CSplitLarge();
    archivedLeftOut = {};
    const SCommandSettings settings = GetSettings();
    // With no archived sets and no splitting, the catalogue's own list is packed and packSources
    // is left empty.
    if (archived.Empty() && !settings.splitLarge) {
        packSources.clear();
        return catalogue.Sources();
    }
    // Otherwise a copy is changed, and the catalogue's list stays untouched.
    packSources = catalogue.Sources();
    archivedLeftOut = LeaveOutArchived(packSources, archived);
    // A disk size of zero or less turns splitting off. The piece length comes from the room before
    // recovery and the checksum reserve of these sources.
    if (settings.splitLarge && settings.diskSizeMB > 0) {
        const int64_t reserve = packer.ChecksumReserve(UnitsOfSources(packSources), settings);
        splitter.Split(packSources, CSplitLarge::PieceLength(
                                        CDiskPacker::RoomBeforeRecovery(settings), reserve));
    }
    // The returned reference is to a member, valid until the next PackSources call.
    return packSources;
}

void CSpannerDlg::FinishPacking()
{
    // Must follow the packer's run, because the pieces are resolved against its plan.
    splitter.ResolvePieces(packer.Plan());
    if (!archived.Empty()) {
        // Adds the left-out count to the status text left by the packing.
        SetStatus(statusText + "  " + DescribeLeftOutArchived(archivedLeftOut) + ".");
    }
}

void CSpannerDlg::ChooseArchivedSets()
{
    if (busy) {
        return;
    }
    std::vector<std::string> paths;
    if (indexChooser) {
        // When indexChooser is set, it replaces the file dialog.
        paths = indexChooser();
    } else {
        QFileDialog dialog(this, QStringLiteral("Leave out files already on earlier sets"));
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setNameFilter(QStringLiteral("Set indexes (Set_Index.txt *.txt);;All files (*)"));
        if (dialog.exec() == QDialog::Accepted) {
            for (const QString& chosen : dialog.selectedFiles()) {
                // encodeName gives the file name in the local 8-bit encoding used for file paths.
                paths.push_back(QFile::encodeName(chosen).toStdString());
            }
        }
    }
    if (paths.empty()) {
        return;
    }
    RunCommand([&] {
        // Indexes are added to a copy. One unreadable index stops the whole choice and leaves
        // archived as it was.
        CArchivedSets chosen = archived;
        for (const std::string& path : paths) {
            if (std::string error; !chosen.AddIndexFile(path, error)) {
                MessageBox("Cannot read the set index " + path + ": " + error);
                return;
            }
        }
        // Only the notices this choice added are shown, counting on from the old set's notice
        // count.
        for (size_t n = archived.Notices().size(); n < chosen.Notices().size(); ++n) {
            MessageBox(chosen.Notices()[n]);
        }
        archived = std::move(chosen);
        clearArchivedAction->setEnabled(true);
        std::string names;
        for (const std::string& name : archived.Names()) {
            names += (names.empty() ? "" : ", ") + name;
        }
        SetStatus(StrFormat("Packing leaves out files already on %zu earlier set(s): ",
                            archived.SetIds().size()) +
                  names);
    });
}

void CSpannerDlg::ClearArchivedSets()
{
    RunCommand([this] {
        archived = CArchivedSets();
        clearArchivedAction->setEnabled(false);
        SetStatus("Packing takes every file again, also those already on earlier sets.");
    });
}

void CSpannerDlg::OnInOrder()
{
    RunCommand([this] {
        packer.PackInOrder(PackSources());
        FinishPacking();
        NotePlan();
    });
}

void CSpannerDlg::OnReorderKeepFolders()
{
    RunCommand([this] {
        search.ReorderKeepFolders(PackSources());
        FinishPacking();
        NotePlan();
    });
}

void CSpannerDlg::OnReorderFlat()
{
    RunCommand([this] {
        search.ReorderFlat(PackSources());
        FinishPacking();
        NotePlan();
    });
}

void CSpannerDlg::OnFewest()
{
    RunCommand([this] {
        // The scripts measure ISO disks; they live where the writing finds them.
        fewest.SetScriptFolder(DefaultOutputTools().dataFolder);
        std::optional<int64_t> lowerBound;
        if (fewest.PackFewest(PackSources(), fewestKeepCheck->isChecked())) {
            lowerBound = fewest.LowerBound();
        }
        FinishPacking();
        NotePlan(lowerBound);
    });
}

void CSpannerDlg::NotePlan(std::optional<int64_t> lowerBound)
{
    // Every plan packed is a set of its own; a command that made none keeps the last.
    if (packer.Identity().setId != planFacts.setId) {
        // The facts keep the status text from packing time, so SavePlan writes that status rather
        // than whatever is shown when the plan is saved.
        planFacts = SPlanFacts{packer.Identity().setId, GetSettings().DiskSizeBytes(), statusText,
                               lowerBound, GetOutputChoices()};
    }
    // Follows the plan's contents, so a command that emptied the plan also turns Save off.
    savePlanAction->setEnabled(!packer.Plan().empty());
}

std::string CSpannerDlg::ChoosePlanFile(bool saving)
{
    if (fileChooser) {
        return fileChooser(saving);
    }
    // The dialog opens in the folder named by the output directory field.
    QFileDialog dialog(this, saving ? QStringLiteral("Save plan") : QStringLiteral("Open plan"),
                       directoryEdit->text());
    dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Plans (*.json)"), QStringLiteral("All Files (*)")});
    // A name typed without a suffix gets .json.
    dialog.setDefaultSuffix(QStringLiteral("json"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst().toStdString();
}

bool CSpannerDlg::SavePlan()
{
    // Returns false when busy, with an empty plan, on a cancelled choice or on a failed write;
    // MayClose closes the window only on true.
    if (busy || packer.Plan().empty()) {
        return false;
    }
    const std::string path = ChoosePlanFile(true);
    if (path.empty()) {
        return false;
    }
    bool saved = false;
    RunCommand([&] {
        int64_t unused = 0;
        for (const DiskLayout& layout : packer.Plan()) {
            // Free room is counted against the disk size recorded with the plan, not the current
            // field. Example: a 700 MiB size with two disks using 650 and 690 MiB gives 60 MiB
            // unused.
            unused += planFacts.diskSize - layout.usedSize;
        }
        const SPlanSetup setup{
            packer.Identity(), GetOutputChoices(),
            PlanNameChangesFor(packer.Plan(), DiskFormatFor(GetOutputChoices()))};
        COutputFile file;
        std::string error;
        // Open, the writes and Commit run in that order; the first that fails stops the rest, and
        // its error is shown.
        if (!file.Open(path, error) ||
            !WritePlanJson([&](std::string_view piece) { return file.Write(piece, error); },
                           planFacts.diskSize, unused, planFacts.status, packer.Plan(),
                           planFacts.lowerBound, &setup) ||
            !file.Commit(error)) {
            MessageBox("Cannot save the plan to " + path + ": " + error);
            return;
        }
        saved = true;
        SetStatus(StrFormat("Saved the plan of %lld disks to %s",
                            static_cast<long long>(packer.Plan().size()), path.c_str()));
    });
    return saved;
}

std::vector<std::string> CSpannerDlg::ChooseSources(bool folder)
{
    if (sourceChooser) {
        return sourceChooser(folder);
    }
    QFileDialog dialog(this, folder ? QStringLiteral("Add folder") : QStringLiteral("Add files"));
    // Several files at once; a folder one at a time, as the desktop's chooser offers it.
    dialog.setFileMode(folder ? QFileDialog::Directory : QFileDialog::ExistingFiles);
    if (folder) {
        dialog.setOption(QFileDialog::ShowDirsOnly);
    }
    std::vector<std::string> paths;
    if (dialog.exec() == QDialog::Accepted) {
        for (const QString& chosen : dialog.selectedFiles()) {
            // Names are passed in the local file name encoding, as in ChooseArchivedSets.
            paths.push_back(QFile::encodeName(chosen).toStdString());
        }
    }
    return paths;
}

void CSpannerDlg::AddFiles()
{
    if (busy) {
        return;
    }
    if (std::vector<std::string> paths = ChooseSources(false); !paths.empty()) {
        AddDroppedPaths(DroppedUris{std::move(paths), {}});
    }
}

void CSpannerDlg::AddFolder()
{
    if (busy) {
        return;
    }
    if (std::vector<std::string> paths = ChooseSources(true); !paths.empty()) {
        AddDroppedPaths(DroppedUris{std::move(paths), {}});
    }
}

void CSpannerDlg::OpenRestore()
{
    if (busy) {
        return;
    }
    CRestoreDlg dialog(this);
    // The restore window is modal; this window waits until it closes.
    dialog.exec();
}

void CSpannerDlg::OpenPlan()
{
    if (busy) {
        return;
    }
    const std::string path = ChoosePlanFile(false);
    if (path.empty()) {
        return;
    }
    RunCommand([&] {
        std::string text;
        std::string error;
        std::optional<SSavedPlan> saved;
        // A failed read or parse leaves saved empty with the reason in error, and both cases end
        // in the same message.
        if (ReadWholeFile(path, kPlanLimit, text, error)) {
            saved = PlanFromJson(std::move(text), error);
        }
        if (!saved) {
            MessageBox("Cannot open the plan " + path + ": " + error);
            return;
        }
        // The plan's setup, as the batch mode takes it; whether korvex opens is the user's.
        OutputChoices choices = saved->setup.choices;
        choices.launchBurner = launchCheck->isChecked();
        SetChoices(choices);
        // The field takes whole MiB: a diskSize of 734003200 bytes shows as 700.
        diskSizeEdit->setText(QString::number(saved->diskSize / 1048576));
        const size_t disks = saved->plan.size();
        // planFacts keeps the plan's own choices, so StillFits compares the current choices with
        // those the plan was saved with.
        planFacts = SPlanFacts{saved->setup.identity.setId, saved->diskSize, saved->status,
                               saved->lowerBound, saved->setup.choices};
        packer.SetPlan(std::move(saved->plan), saved->setup.identity);
        // The disk list is filled from the plan that was just set.
        packer.FillDiskList();
        savePlanAction->setEnabled(true);
        SetStatus(StrFormat("Opened the plan of %lld disks from %s", static_cast<long long>(disks),
                            path.c_str()));
    });
}

bool CSpannerDlg::StillFits(const std::vector<size_t>& indexes)
{
    const SCommandSettings settings = GetSettings();
    // Measuring runs only when MeasureAgainFor returns true for the plan's choices and the current
    // ones; otherwise the plan is taken as fitting.
    if (!MeasureAgainFor(planFacts.choices, settings.choices)) {
        return true;
    }
    const DiskFormat format = DiskFormatFor(settings.choices);
    SetStatus(std::string("Measuring the disks again as ") + DiskFormatName(format) + "...");
    std::vector<SDiskOverSize> over;
    std::string error;
    // indexes names the disks to check. A failure to measure and any disk over size both stop the
    // write, each with a message.
    if (!FindDisksOverSize(packer.Plan(), indexes, packer.Identity(), settings.DiskSizeBytes(),
                           format, settings.choices.addChecksums, RecoveryShare(settings.choices),
                           DefaultOutputTools().dataFolder, over, error)) {
        MessageBox(error);
        return false;
    }
    if (!over.empty()) {
        MessageBox(DescribeDisksOverSize(over, settings.DiskSizeBytes(), format));
        SetStatus("Nothing was written: the plan does not fit the chosen format.");
        return false;
    }
    return true;
}

void CSpannerDlg::OnWriteSelected()
{
    RunCommand([this] {
        // With no disk selected the check is skipped, and WriteSelected gets the empty row.
        if (const std::optional<size_t> row = diskList->SelectedRow(); row && !StillFits({*row})) {
            return;
        }
        CWriteDriver driver(*this, packer.Plan());
        driver.SetIdentity(packer.Identity());
        driver.WriteSelected(diskList->SelectedRow());
    });
}

void CSpannerDlg::OnWriteAll()
{
    RunCommand([this] {
        std::vector<size_t> all(packer.Plan().size());
        // all holds 0 up to size minus 1, every disk of the plan.
        std::iota(all.begin(), all.end(), size_t{0});
        if (!StillFits(all)) {
            return;
        }
        // The driver writes from the packer's plan and identity, the same ones StillFits measured.
        CWriteDriver driver(*this, packer.Plan());
        driver.SetIdentity(packer.Identity());
        driver.WriteAll();
    });
}
