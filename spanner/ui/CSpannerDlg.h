#pragma once

#include "spanner/archive/ArchivedSets.h"
#include "spanner/catalogue/CSourceCatalogue.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/packing/CDiskPacker.h"
#include "spanner/packing/CFewestPacker.h"
#include "spanner/packing/CReorderSearch.h"
#include "spanner/packing/SplitLarge.h"
#include "spanner/settings/SpannerSettings.h"

#include <QDialog>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CLineList;
class CStatusLine;
class QAbstractButton;
class QAction;
class QCheckBox;
class QFontMetrics;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;
struct DroppedUris;

// Mavrel's main window: the sources, the packing commands, the disks and the output choices.
// It is the host of the catalogue, packing and writing code, which reach it only through
// ISpannerHost.
class CSpannerDlg : public QDialog, public ISpannerHost
{
    Q_OBJECT

public:
    // Loads the settings from the profile at `profileFile`; they are written back there when the
    // window is closed (not by Enter or Escape).
    explicit CSpannerDlg(std::string profileFile, QWidget* parent = nullptr);
    ~CSpannerDlg() override;

    // Message boxes and the URL opener go through these when set, so tests can answer them and
    // no browser is ever started from a test.
    using MessageHandler = std::function<void(const std::string& text, const std::string& details)>;
    void SetMessageHandler(MessageHandler handler) { messageHandler = std::move(handler); }
    using QuestionHandler = std::function<bool(const std::string& text)>;
    void SetQuestionHandler(QuestionHandler handler) { questionHandler = std::move(handler); }
    using UrlHandler = std::function<void(const QString& url)>;
    void SetUrlHandler(UrlHandler handler) { urlHandler = std::move(handler); }
    // The file dialogs go through this when set: it returns the chosen path, empty to cancel.
    using PathChooser = std::function<std::string(bool saving)>;
    void SetFileChooser(PathChooser chooser) { fileChooser = std::move(chooser); }
    // "Add files..." and "Add folder..." go through this when set: the chosen paths, none to
    // cancel.
    using SourceChooser = std::function<std::vector<std::string>(bool folder)>;
    void SetSourceChooser(SourceChooser chooser) { sourceChooser = std::move(chooser); }
    // Chooses set indexes of earlier sets (tests answer it); none when cancelled.
    using IndexChooser = std::function<std::vector<std::string>()>;
    void SetIndexChooser(IndexChooser chooser) { indexChooser = std::move(chooser); }
    // The question before a close that would lose the list or the plan; tests answer it here.
    enum class ECloseAnswer
    {
        kSavePlan, // save the plan, then close once it is saved
        kClose,
        kCancel,
    };
    using CloseQuestion = std::function<ECloseAnswer(const std::string& text, bool offerSave)>;
    void SetCloseQuestion(CloseQuestion question) { closeQuestion = std::move(question); }

    // ISpannerHost
    void SetStatus(std::string_view text) override;
    void MessageBox(const std::string& text) override;
    void MessageBoxWithDetails(const std::string& text, const std::string& details) override;
    // "Write anyway" (the default) or "Cancel"; the box is named "nameChangesBox".
    bool ConfirmNameChanges(const std::string& text) override;
    void Beep(int frequencyHz, int durationMs) override;
    ModifierKeys GetModifierKeys() override;
    SCommandSettings GetSettings() override;
    std::string GetTitle() override;
    void SetTitle(const std::string& title) override;
    void WaitUntil(const std::function<bool()>& done) override;
    void ShowSources(const std::vector<SourceItem>& sources) override;
    void ShowSourceFiles(const SourceItem* source) override;
    void ShowPlan(const DiskPlan& plan, int64_t diskSize) override;
    void ShowDiskOutcome(size_t index, const SDiskOutcome& outcome) override;
    bool AskYesNo(const std::string& text) override;

    // The fields the settings are read from: the Disk Size's text, the back-end and format
    // buttons with the two check boxes, the output directory with a closing '/'.
    std::string GetDiskSizeText();
    OutputChoices GetOutputChoices();
    std::string GetOutputDirectory();

    // The window's commands, as its controls run them.
    void AddDroppedPaths(const DroppedUris& dropped);
    void ShowDiskFiles(size_t index);
    void OpenHelp();
    void ShowAbout();
    // The context menu's "Save plan..." and "Open plan...": the plan on show as JSON with what
    // it takes to write its disks again (true once saved), and such a plan shown to be written.
    bool SavePlan();
    void OpenPlan();
    // The context menu's "Add files..." and "Add folder...": the chosen paths, as a drop.
    void AddFiles();
    void AddFolder();
    // The context menu's "Restore a set...": its own window, open until it is closed.
    void OpenRestore();

    // The last status text set, painted or not yet.
    const std::string& StatusText() const { return statusText; }
    // True while a command runs: the window takes no input and ignores close requests.
    bool IsBusy() const { return busy; }
    const CSourceCatalogue& Catalogue() const { return catalogue; }
    const DiskPlan& Plan() const { return packer.Plan(); }
    const SSetIdentity& PlanIdentity() const { return packer.Identity(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    void accept() override;
    void reject() override;

private:
    class CCommandScope;

    static constexpr const char* kFileListSourceCaption =
        "File List   (double click files to remove)";

    // Creating the controls and their layouts (CSpannerDlgLayout.cpp).
    void BuildControls();
    QGroupBox* BuildSourceGroup(const QFontMetrics& metrics);
    QVBoxLayout* BuildPackColumn(const QFontMetrics& metrics);
    void BuildDiskGroup(const QFontMetrics& metrics);
    QVBoxLayout* BuildChoiceColumn();
    void BuildFileGroup(const QFontMetrics& metrics);

    void ConnectControls();
    void LoadSettings();
    void SaveSettings();
    void SetChoices(const OutputChoices& choices);
    void ClickChoice(QAbstractButton* button);
    void PaintStatus();
    void OpenManual(bool sayWhenItFails);
    void TakePendingDrops();
    // Runs one command's body, unless another command is running.
    void RunCommand(const std::function<void()>& body);
    // After a packing command: remembers what a new plan was made for.
    void NotePlan(std::optional<int64_t> lowerBound = std::nullopt);
    std::string ChoosePlanFile(bool saving);
    void ChooseArchivedSets();
    void ClearArchivedSets();
    // The sources a packing command packs: earlier sets' files left out, files larger than a
    // disk split when asked.
    const std::vector<SourceItem>& PackSources();
    // After a packing command: the pieces named by their files, and what was left out said.
    void FinishPacking();
    SLeftOutArchived archivedLeftOut;
    // Whether disks `indexes` fit when the back end or format chosen now is not the plan's:
    // measured again, with a message naming those that do not.
    bool StillFits(const std::vector<size_t>& indexes);
    std::vector<std::string> ChooseSources(bool folder);
    // True when the window may close: nothing to lose, or the user said so (after saving the
    // plan when asked to).
    bool MayClose();
    ECloseAnswer AskClose(bool offerSave);

    void OnSourceSelectionChanged();
    void OnDiskSelectionChanged();
    void OnFileListDoubleClick();
    void OnRemove();
    void OnClearAll();
    void OnInOrder();
    void OnReorderKeepFolders();
    void OnReorderFlat();
    void OnFewest();
    void OnWriteSelected();
    void OnWriteAll();

    std::string profilePath;
    SpannerSettings loaded;
    CSourceCatalogue catalogue;
    CDiskPacker packer;
    CReorderSearch search;
    CFewestPacker fewest;

    MessageHandler messageHandler;
    QuestionHandler questionHandler;
    UrlHandler urlHandler;
    PathChooser fileChooser;
    SourceChooser sourceChooser;
    IndexChooser indexChooser;
    // The earlier sets whose files are left out of every packing, until cleared.
    CArchivedSets archived;
    QAction* clearArchivedAction = nullptr;
    // What the last packing command packed, when it is not the catalogue's sources as they
    // are; and how its files larger than a disk were split.
    std::vector<SourceItem> packSources;
    CSplitLarge splitter;
    CloseQuestion closeQuestion;
    // The plan on show as its packing (or its file) left it: the Disk Size it was made for
    // may since have been edited, and the status line has moved on.
    struct SPlanFacts
    {
        std::string setId;
        int64_t diskSize = 0;
        std::string status;
        std::optional<int64_t> lowerBound;
        OutputChoices choices; // the back end and format it was packed (or saved) for
    };
    SPlanFacts planFacts;
    QAction* savePlanAction = nullptr;
    bool busy = false;
    bool openedOnce = false;
    int listUpdates = 0; // > 0 while the window itself changes a list's lines or selection
    // Drops not yet scanned, oldest first: one that arrives while a command runs waits for it.
    std::vector<DroppedUris> pendingDrops;

    std::string statusText = "Status";
    bool statusPending = false;
    bool inStatusPaint = false;
    std::chrono::steady_clock::time_point lastStatusPaint{};
    QTimer statusTimer;

    CLineList* sourceList = nullptr;
    CLineList* fileList = nullptr;
    CLineList* diskList = nullptr;
    std::vector<std::string> diskLines; // the disk list's lines without their write marks
    QPushButton* inOrderButton = nullptr;
    QPushButton* keepFoldersButton = nullptr;
    QPushButton* fitMostButton = nullptr;
    QPushButton* fewestButton = nullptr;
    QCheckBox* fewestKeepCheck = nullptr;
    QCheckBox* splitLargeCheck = nullptr;
    QLineEdit* diskSizeEdit = nullptr;
    QPushButton* removeButton = nullptr;
    QPushButton* clearAllButton = nullptr;
    QLabel* totalLabel = nullptr;
    QPushButton* writeSelectedButton = nullptr;
    QPushButton* writeAllButton = nullptr;
    QRadioButton* internalRadio = nullptr;
    QRadioButton* irpRadio = nullptr;
    QRadioButton* isoRadio = nullptr;
    QRadioButton* udfRadio = nullptr;
    QRadioButton* jolietRadio = nullptr;
    QRadioButton* iso1999Radio = nullptr;
    QCheckBox* launchCheck = nullptr;
    QCheckBox* checksumsCheck = nullptr;
    QCheckBox* recoveryCheck = nullptr;
    QSpinBox* recoveryPercentBox = nullptr; // the share, bounded as the batch option is
    QLineEdit* directoryEdit = nullptr;
    QPushButton* helpButton = nullptr;
    QGroupBox* diskGroup = nullptr;
    QGroupBox* fileGroup = nullptr;
    CStatusLine* statusLine = nullptr;
};
