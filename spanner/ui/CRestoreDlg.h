#pragma once

#include "spanner/restore/RestoreSet.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// "Restore a set...": the discs to read (images, folders holding a disc's files, a drive), the
// folder to restore into, and the restore itself on a thread of its own while the window stays
// live. Progress shows as it goes and the end report in a scrolling box; with a drive among the
// discs it asks for the next disc.
class CRestoreDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CRestoreDlg(QWidget* parent = nullptr);
    ~CRestoreDlg() override;

    // The file dialogs go through this when set: the chosen paths, none to cancel.
    enum class EChoose
    {
        kImage,  // an image file or a drive
        kFolder, // a folder holding a disc's files
        kTarget, // the folder to restore into
    };
    using PathChooser = std::function<std::vector<std::string>(EChoose what)>;
    void SetPathChooser(PathChooser chooser) { pathChooser = std::move(chooser); }
    // The question for the next disc goes through this when set: true once it is in the drive.
    using DiscQuestion = std::function<bool(const std::string& diskName)>;
    void SetDiscQuestion(DiscQuestion question) { discQuestion = std::move(question); }

    void AddSources(EChoose what);
    void ChooseTarget();
    // Starts the restore of the listed discs into the target folder.
    void StartRestore();
    void StopRestore();
    bool IsRunning() const { return running; }
    // The last restore's end report, one line each.
    QString ReportText() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    class CRelay;

    std::vector<std::string> Choose(EChoose what);
    bool AskForDisc(const std::string& diskName);
    void ShowProgress(const SRestoreProgress& progress);
    void Finished(bool started, const SRestoreReport& report, const std::string& error);
    void EnableControls();

    QListWidget* sourceList = nullptr;
    QLineEdit* targetEdit = nullptr;
    QLineEdit* onlyEdit = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* statusLabel = nullptr;
    QPlainTextEdit* reportView = nullptr;
    QPushButton* restoreButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* closeButton = nullptr;
    std::vector<QPushButton*> choiceButtons;

    PathChooser pathChooser;
    DiscQuestion discQuestion;
    std::atomic<bool> cancel{false};
    bool running = false;
    bool closeWhenDone = false;
    std::unique_ptr<CRelay> relay;
    std::thread worker;
};
