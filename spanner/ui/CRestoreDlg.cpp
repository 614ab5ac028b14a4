/*
 * Gathers the discs of a set and a target folder, runs RestoreSet on a worker thread and shows its
 * progress, notices, disc questions and end report. CRelay is the listener the worker calls: it
 * hands each call to the window's thread through queued invocations, and for a disc question it
 * blocks the worker until the window answers. The `running` flag, set in StartRestore and cleared
 * in Finished, decides which controls are enabled and whether stop, close and progress apply;
 * `cancel` is the atomic the worker reads. Closing while a restore runs only asks it to stop, and
 * the window closes once Finished arrives.
 */
#include "spanner/ui/CRestoreDlg.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <mutex>

namespace {

QString FromBytes(const std::string& bytes)
{
    // File names go through the local 8-bit encoding both ways, so a path's bytes reach RestoreSet
    // unchanged.
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

std::string ToBytes(const QString& text)
{
    return QFile::encodeName(text).toStdString();
}

QString Megabytes(uint64_t bytes)
{
    // 1048576 bytes to a MB, one decimal: 5242880 bytes give "5.0".
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

} // namespace

// Carries the restore's reports from its thread to the window's.
class CRestoreDlg::CRelay : public IRestoreListener
{
public:
    explicit CRelay(CRestoreDlg& window) : dlg(window) {}

    void OnProgress(const SRestoreProgress& progress) override
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            // Each report replaces the one before; the lock guards latest against the window
            // thread reading it.
            latest = progress;
        }
        // One update waits at a time: a fast disc must not flood the window's queue.
        if (pending.exchange(true)) {
            return;
        }
        QMetaObject::invokeMethod(
            &dlg,
            [this] {
                // Cleared before latest is read, so a report that comes in after the read queues a
                // fresh update rather than being lost.
                pending.store(false);
                SRestoreProgress shown;
                {
                    const std::lock_guard<std::mutex> hold(lock);
                    shown = latest;
                }
                dlg.ShowProgress(shown);
            },
            Qt::QueuedConnection);
    }

    void OnNotice(const std::string& text) override
    {
        QMetaObject::invokeMethod(
            &dlg, [this, text] { dlg.reportView->appendPlainText(FromBytes(text)); },
            Qt::QueuedConnection);
    }

    bool AskForDisc(const std::string& diskName) override
    {
        bool answer = false;
        QMetaObject::invokeMethod(
            &dlg, [&] { answer = dlg.AskForDisc(diskName); }, Qt::BlockingQueuedConnection);
        return answer;
    }

private:
    CRestoreDlg& dlg;
    // True while a progress update is queued and not yet run.
    std::atomic<bool> pending{false};
    std::mutex lock;
    SRestoreProgress latest;
};

// The relay lives as long as the dialog, which the worker needs since it holds a reference to it.
CRestoreDlg::CRestoreDlg(QWidget* parent) : QDialog(parent), relay(std::make_unique<CRelay>(*this))
{
    setObjectName(QStringLiteral("restoreDlg"));
    setWindowTitle(QStringLiteral("Restore a set"));

    sourceList = new QListWidget(this);
    sourceList->setObjectName(QStringLiteral("restoreSources"));
    auto* addImage = new QPushButton(QStringLiteral("Add image or drive..."), this);
    addImage->setObjectName(QStringLiteral("addImageButton"));
    auto* addFolder = new QPushButton(QStringLiteral("Add folder..."), this);
    addFolder->setObjectName(QStringLiteral("addDiscFolderButton"));
    auto* removeSource = new QPushButton(QStringLiteral("Remove"), this);
    removeSource->setObjectName(QStringLiteral("removeSourceButton"));
    targetEdit = new QLineEdit(this);
    targetEdit->setObjectName(QStringLiteral("restoreTarget"));
    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    browse->setObjectName(QStringLiteral("restoreBrowse"));
    onlyEdit = new QLineEdit(this);
    onlyEdit->setObjectName(QStringLiteral("restoreOnly"));
    onlyEdit->setPlaceholderText(QStringLiteral("all files (or text or pattern as Find takes)"));
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("restoreProgress"));
    // 0 to 1000 gives steps of a tenth of a percent.
    progressBar->setRange(0, 1000);
    progressBar->setValue(0);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("restoreStatus"));
    reportView = new QPlainTextEdit(this);
    reportView->setObjectName(QStringLiteral("restoreReport"));
    reportView->setReadOnly(true);
    reportView->setLineWrapMode(QPlainTextEdit::NoWrap);
    restoreButton = new QPushButton(QStringLiteral("Restore"), this);
    restoreButton->setObjectName(QStringLiteral("restoreButton"));
    stopButton = new QPushButton(QStringLiteral("Stop"), this);
    stopButton->setObjectName(QStringLiteral("stopRestoreButton"));
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeRestoreButton"));
    // Enter must not start a restore.
    for (QPushButton* button :
         {addImage, addFolder, removeSource, browse, restoreButton, stopButton, closeButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // The buttons that change the request, all disabled while a restore runs.
    choiceButtons = {addImage, addFolder, removeSource, browse};

    auto* sourceButtons = new QVBoxLayout;
    sourceButtons->addWidget(addImage);
    sourceButtons->addWidget(addFolder);
    sourceButtons->addWidget(removeSource);
    sourceButtons->addStretch(1);
    auto* sources = new QHBoxLayout;
    sources->addWidget(sourceList, 1);
    sources->addLayout(sourceButtons);
    auto* target = new QHBoxLayout;
    target->addWidget(targetEdit, 1);
    target->addWidget(browse);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Restore into:"), target);
    form->addRow(QStringLiteral("Only files matching:"), onlyEdit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(restoreButton);
    buttons->addWidget(stopButton);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Discs of the set (in any order):"), this));
    layout->addLayout(sources, 1);
    layout->addLayout(form);
    layout->addWidget(progressBar);
    layout->addWidget(statusLabel);
    layout->addWidget(reportView, 1);
    layout->addLayout(buttons);
    resize(640, 520);

    connect(addImage, &QPushButton::clicked, this, [this] { AddSources(EChoose::kImage); });
    connect(addFolder, &QPushButton::clicked, this, [this] { AddSources(EChoose::kFolder); });
    connect(removeSource, &QPushButton::clicked, this, [this] {
        // Deleting the items removes them from the list.
        qDeleteAll(sourceList->selectedItems());
        EnableControls();
    });
    connect(browse, &QPushButton::clicked, this, &CRestoreDlg::ChooseTarget);
    connect(targetEdit, &QLineEdit::textChanged, this, &CRestoreDlg::EnableControls);
    connect(restoreButton, &QPushButton::clicked, this, &CRestoreDlg::StartRestore);
    connect(stopButton, &QPushButton::clicked, this, &CRestoreDlg::StopRestore);
    connect(closeButton, &QPushButton::clicked, this, &CRestoreDlg::close);
    EnableControls();
}

CRestoreDlg::~CRestoreDlg()
{
    // The window is closed only once the restore has ended; this is for an owner that ends it
    // sooner.
    cancel.store(true);
    // Waits for RestoreSet to notice cancel and return.
    if (worker.joinable()) {
        worker.join();
    }
}

std::vector<std::string> CRestoreDlg::Choose(EChoose what)
{
    // When set, pathChooser answers in place of the file dialogs.
    if (pathChooser) {
        return pathChooser(what);
    }
    std::vector<std::string> paths;
    if (what == EChoose::kImage) {
        // A drive is a file too: /dev/sr0 can be typed or picked.
        for (const QString& chosen : QFileDialog::getOpenFileNames(
                 this, QStringLiteral("Add disc images or a drive"), QString(),
                 QStringLiteral("Disc images (*.iso *.img *.udf);;All Files (*)"))) {
            paths.push_back(ToBytes(chosen));
        }
    } else {
        const QString folder = QFileDialog::getExistingDirectory(
            this, what == EChoose::kFolder ? QStringLiteral("Add a folder holding a disc's files")
                                           : QStringLiteral("Restore into"));
        if (!folder.isEmpty()) {
            paths.push_back(ToBytes(folder));
        }
    }
    return paths;
}

void CRestoreDlg::AddSources(EChoose what)
{
    if (running) {
        return;
    }
    for (const std::string& path : Choose(what)) {
        auto* item = new QListWidgetItem(FromBytes(path), sourceList);
        // The path's bytes are kept in UserRole, so StartRestore sends them as chosen rather than
        // the decoded display text.
        item->setData(Qt::UserRole, QByteArray::fromStdString(path));
    }
    EnableControls();
}

void CRestoreDlg::ChooseTarget()
{
    if (running) {
        return;
    }
    if (const std::vector<std::string> paths = Choose(EChoose::kTarget); !paths.empty()) {
        targetEdit->setText(FromBytes(paths.front()));
    }
}

void CRestoreDlg::EnableControls()
{
    for (QPushButton* button : choiceButtons) {
        button->setEnabled(!running);
    }
    targetEdit->setEnabled(!running);
    onlyEdit->setEnabled(!running);
    restoreButton->setEnabled(!running && sourceList->count() > 0 && !targetEdit->text().isEmpty());
    stopButton->setEnabled(running);
}

void CRestoreDlg::StartRestore()
{
    // The same conditions that enable the Restore button.
    if (running || sourceList->count() == 0 || targetEdit->text().isEmpty()) {
        return;
    }
    SRestoreRequest request;
    for (int i = 0; i < sourceList->count(); ++i) {
        request.sources.push_back(
            sourceList->item(i)->data(Qt::UserRole).toByteArray().toStdString());
    }
    request.folder = ToBytes(targetEdit->text());
    // The match text goes as UTF-8, while the folder goes through the local file name encoding.
    request.only = onlyEdit->text().toStdString();
    // A finished worker is joined in Finished; this catches one still joinable.
    if (worker.joinable()) {
        worker.join();
    }
    // Cleared before the thread starts, so a stop asked in the last run does not end this one.
    cancel.store(false);
    running = true;
    reportView->clear();
    progressBar->setValue(0);
    statusLabel->setText(QStringLiteral("Reading the discs..."));
    EnableControls();
    // The worker owns its request; report and error are copied into the queued call, since they
    // end with the thread.
    worker = std::thread([this, request = std::move(request)] {
        SRestoreReport report;
        std::string error;
        const bool started = RestoreSet(request, *relay, cancel, report, error);
        QMetaObject::invokeMethod(
            this, [this, started, report, error] { Finished(started, report, error); },
            Qt::QueuedConnection);
    });
}

void CRestoreDlg::StopRestore()
{
    if (running) {
        cancel.store(true);
        statusLabel->setText(QStringLiteral("Stopping..."));
    }
}

void CRestoreDlg::ShowProgress(const SRestoreProgress& progress)
{
    if (!running) {
        return;
    }
    // 300 of 1200 MB done gives 250; a total of zero shows the bar full.
    progressBar->setValue(progress.bytesTotal > 0
                              ? static_cast<int>(1000.0 * static_cast<double>(progress.bytesDone) /
                                                 static_cast<double>(progress.bytesTotal))
                              : 1000);
    statusLabel->setText(QStringLiteral("Restoring %1: %2 of %3 files, %4 of %5 MB")
                             .arg(FromBytes(progress.disk))
                             .arg(progress.filesDone)
                             .arg(progress.filesTotal)
                             .arg(Megabytes(progress.bytesDone), Megabytes(progress.bytesTotal)));
}

bool CRestoreDlg::AskForDisc(const std::string& diskName)
{
    // A stop already asked for answers false without asking the person.
    if (cancel.load()) {
        return false;
    }
    const std::string text = "Insert " + diskName + " into the drive and press OK, or Stop.";
    // When set, discQuestion answers in place of the message box.
    if (discQuestion) {
        return discQuestion(diskName);
    }
    QMessageBox box(QMessageBox::Question, windowTitle(), FromBytes(text), QMessageBox::NoButton,
                    this);
    box.setObjectName(QStringLiteral("nextDiscQuestion"));
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    QPushButton* stop = box.addButton(QStringLiteral("Stop"), QMessageBox::RejectRole);
    // Escape counts as Stop.
    box.setEscapeButton(stop);
    box.exec();
    // Only OK gives true; closing the box any other way gives false.
    return box.clickedButton() == ok;
}

void CRestoreDlg::Finished(bool started, const SRestoreReport& report, const std::string& error)
{
    // Finished is queued as the worker's last step, so this join ends at once or very soon.
    if (worker.joinable()) {
        worker.join();
    }
    running = false;
    EnableControls();
    if (!started) {
        statusLabel->setText(QStringLiteral("Nothing was restored."));
        reportView->setPlainText(FromBytes(error));
    } else {
        progressBar->setValue(1000);
        // AllDone is checked first; "Stopped." shows only when not everything asked for was done.
        statusLabel->setText(report.AllDone() ? QStringLiteral("Everything asked for is restored.")
                             : report.cancelled ? QStringLiteral("Stopped.")
                                                : QStringLiteral("Not everything was restored."));
        QString text;
        for (const std::string& line : RestoreReportLines(report)) {
            text += FromBytes(line) + QLatin1Char('\n');
        }
        reportView->setPlainText(text);
    }
    // Set when the window was closed during the restore.
    if (closeWhenDone) {
        close();
    }
}

QString CRestoreDlg::ReportText() const
{
    return reportView->toPlainText();
}

void CRestoreDlg::closeEvent(QCloseEvent* event)
{
    // The window never waits on the restore: it asks it to stop and closes when it has.
    if (running) {
        // Ignoring the event keeps the window open until Finished closes it.
        closeWhenDone = true;
        StopRestore();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CRestoreDlg::reject()
{
    if (running) {
        // Escape comes here, and is handled like closing the window while a restore runs.
        closeWhenDone = true;
        StopRestore();
        return;
    }
    QDialog::reject();
}
