#pragma once

#include "burner/job/CBurnJob.h"
#include "burner/session/CBurnerSession.h"
#include "burner/session/ProgressText.h"

#include <QDialog>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CFileListBox;
class CStatusArea;
struct SFileLine;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// Korvex's window, a view of the burner session: the files to burn, the recorder and its disc,
// the disc's options, and the burn with its progress. It is the burn job's host; the burn
// thread and the writer's event thread reach it only through blocking calls handed to the
// window's own thread.
class CVelderDlg : public QDialog, public IBurnerView
{
    Q_OBJECT

public:
    // The kinds of message box the window shows.
    enum class EBox
    {
        kMessage,         // OK, no icon
        kError,           // OK, stop icon
        kQuestion,        // Yes and No, question icon
        kQuestionNoFirst, // Yes and No, question icon, No taken by a stray Enter
        kOkCancel,        // OK and Cancel, no icon
    };
    // Answers a box instead of showing it (tests): true for OK or Yes.
    using MessageHandler = std::function<bool(EBox kind, const std::string& text)>;
    // Chooses a file or folder instead of the file dialog (tests): "" when cancelled.
    using PathChooser = std::function<std::string()>;

    // `service` null: the machine's recorders and image-file recorders.
    explicit CVelderDlg(IRecorderService* service = nullptr, QWidget* parent = nullptr);
    ~CVelderDlg() override;

    void SetMessageHandler(MessageHandler handler) { messageHandler = std::move(handler); }
    void SetFileChooser(PathChooser chooser) { fileChooser = std::move(chooser); }
    void SetFolderChooser(PathChooser chooser) { folderChooser = std::move(chooser); }

    // The window's start-up: the device list, the command line, then the fields to the
    // controls. False when the recorders cannot be listed at all: the window should close.
    bool Initialize(const SCommandLine& commandLine);

    // The window's commands.
    void AddFiles();
    void AddFolder();
    void RemoveSelected();
    void OnJolietClicked();
    void UpdateRockRidgeCheck();
    void BurnOrCancel();
    void FillDeviceList();
    void ShowSupportedMedia();
    void ReadInsertedDisc() override;

    // SIGINT, SIGTERM or SIGHUP: a running burn is cancelled without a question, an open box
    // is closed as if declined, and the window closes once the burn has reported its end.
    void EndBySignal();

    void SetCancel(bool cancel) { job->SetCancel(cancel); }
    bool IsCancelRequested() const { return job->IsCancelRequested(); }
    void EnableControls(bool enable);
    void UpdateBurnButton() override;
    void UpdateRemoveButton();
    void UpdateCapacity() override;

    // The progress display (CVelderDlgProgress.cpp); OnBurnProgress answers 1 to go on, 0 to
    // cancel.
    intptr_t OnBurnProgress(int32_t action, const BurnProgressInfo& info);
    void ShowProgress(int64_t done, int64_t count);
    void ShowBuffer(int64_t used, int64_t total);
    void ShowTimes(int32_t total, int32_t remaining);
    void OnTimerTick();

    // The fields and the controls, both ways.
    void ExchangeToControls();
    void ExchangeFromControls();

    // IBurnHost: callable from any thread; the work is done on the window's thread.
    void OnBurnStatus(const std::string& text) override;
    void OnBurnDone(int32_t code, const std::string& text) override;
    intptr_t SendBurnProgress(int32_t action, const BurnProgressInfo* info) override;
    void ShowUnknownErrorCode() override;
    uint64_t GetMediaFreeBytes() override { return session.MediaFreeBytes(); }
    SBurnSnapshot TakeBurnSnapshot() override;
    void ShowMessage(const std::string& text) override;

    // ICommandLineTarget
    void SelectDevice(int index) override;
    void SetTitle(const std::string& title) override;
    void MessageBox(const std::string& text) override { Box(EBox::kMessage, text); }
    void AddListItem(std::shared_ptr<CBaseObject> item) override;

    // IBurnerView
    void ShowSpeeds() override;
    bool MayQueryRecorder(const std::string& uniqueId) override;
    void ShowQueryRunning(bool running) override;

    // What tests look at.
    const SBurnerFields& Fields() const { return session.Fields(); }
    uint64_t MediaFreeBytes() const { return session.MediaFreeBytes(); }
    const SBurnClock& Clock() const { return clock; }
    const CBurnJob& Job() const { return *job; }
    bool IsTimerRunning() const { return countdown.isActive(); }
    CFileListBox& FileList() const { return *fileList; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

public:
    void accept() override;
    void reject() override;

private:
    // Creating the controls and their layouts (CVelderDlgLayout.cpp).
    void BuildControls();
    QGroupBox* BuildFileGroup();
    QGroupBox* BuildDeviceGroup();
    QGroupBox* BuildDiscGroup();
    QLayout* BuildBurnRow();
    void ConnectControls();

    bool Box(EBox kind, const std::string& text);
    // The whole of a status report the status line had to cut, in a scrolling box.
    void ShowStatusDetails(const QString& text);
    // An image recorder's blank medium is always there: selecting one reads it.
    void ReadImageMedium();
    // The recorder and the Verify box, for the next run.
    void RememberChoices();
    // Runs `work` on the window's thread and waits for it; at once when already there.
    void OnWindowThread(const std::function<void()>& work);
    // Adds the lines the command line has read so far, in one go.
    void TakePendingItems();
    void SetStatus(const std::string& text);
    void SelectSpeed(const std::string& text);
    // The session's recorders in the device list, the first one selected.
    void ShowDevices();
    // Hands the device and speed lines the user chose to the session.
    void TakeSelections();
    // Adds lines to the file list and their items to the session.
    void AddLines(std::vector<SFileLine> lines);
    // True when the window may go now; otherwise a running burn is asked to stop first and the
    // window closes with `result` once it has reported its end and its thread has returned.
    bool MayClose(int result);
    void CloseWhenThreadEnds(int result);

    CBurnerSession session; // the window's thread only
    std::unique_ptr<CBurnJob> job;
    MessageHandler messageHandler;
    PathChooser fileChooser;
    PathChooser folderChooser;

    std::vector<std::shared_ptr<CBaseObject>> pendingItems;
    std::string burningDeviceId; // the recorder a running burn uses
    SBurnClock clock;
    int32_t lastProgressRange = 0;
    QTimer countdown;
    std::chrono::steady_clock::time_point lastStatusPaint{};

    bool listBurned = false;     // the list as it stands has been burned (or written to an image)
    bool closeRequested = false; // a close waits for the running burn to end
    std::string resultFile;      // --result: where each burn's end is appended
    int closeResult = QDialog::Rejected;
    QTimer closePoll;
    bool destroying = false;
    std::string profilePath;      // korvex.ini; "" until Initialize
    bool readsImageMedia = false; // from the end of Initialize on

    CFileListBox* fileList = nullptr;
    QPushButton* addFilesButton = nullptr;
    QPushButton* addFolderButton = nullptr;
    QPushButton* removeButton = nullptr;
    QLabel* capacityText = nullptr;
    QProgressBar* capacityProgress = nullptr;
    QComboBox* deviceCombo = nullptr;
    QLabel* mediaTypesText = nullptr;
    QPushButton* readDiscButton = nullptr;
    QComboBox* speedCombo = nullptr;
    QCheckBox* isoCheck = nullptr;
    QCheckBox* jolietCheck = nullptr;
    QCheckBox* udfCheck = nullptr;
    QCheckBox* rockRidgeCheck = nullptr; // enabled while the ISO 9660 tree is chosen
    QLineEdit* labelEdit = nullptr;
    QCheckBox* finalizeCheck = nullptr;
    QPushButton* burnButton = nullptr;
    QCheckBox* verifyCheck = nullptr;
    QCheckBox* ejectCheck = nullptr;
    QProgressBar* burnProgress = nullptr;
    CStatusArea* statusArea = nullptr;
    QLabel* statusText = nullptr;
    QProgressBar* bufferProgress = nullptr;
    QLabel* bufferText = nullptr;
    QLabel* remainingTimeText = nullptr;
    QLabel* totalTimeText = nullptr;
};

// Shows a progress bar's error state (a red chunk) or its normal state.
void SetBarError(QProgressBar* bar, bool error);
bool HasBarError(const QProgressBar* bar);
