#pragma once

#include "burner/job/CBurnJob.h"
#include "burner/session/CBurnerSession.h"
#include "platform/common/CTerminalStatusLine.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

inline constexpr const char* kBatchUsage =
    "usage: korvex --batch [--recorder ID] [--speed NX] [--no-verify] [--eject]\n"
    "                      [--udf] [--juliet] [--iso] [--media] [--file LIST] [--label NAME]\n"
    "                      [--device N] [--t] [--q] [--volume-time SECONDS] [--result FILE]\n"
    "                      [--rockridge|--no-rockridge] [--recovery PERCENT|--no-recovery]\n"
    "Burns the files of LIST (lines DISC_PATH>SOURCE_PATH) without a window. ID is a device\n"
    "path (/dev/sr0) or image:TYPE[:PATH], TYPE one of CD-R, DVD+R, DVD+R-DL, BD-R, BD-R-DL:\n"
    "an image recorder writes LABEL.iso beside LIST, or PATH. Default: the first drive, else\n"
    "image:BD-R. Options may also be written /udf or -u; --file and --label take the next\n"
    "argument or the text after '='. --volume-time fixes the image's times (seconds since\n"
    "1970). Rock Ridge (on by default) keeps whole names in the ISO 9660 tree. A list line\n"
    "DISC_PATH> without a source adds the checksum list of the other files. --recovery PERCENT\n"
    "adds LABEL.recovery last: recovery data of 1 to 50 percent of the image. --result appends\n"
    "each burn's end to FILE (burned|failed|cancelled, the count of files left out, the image).\n"
    "Exit status: 0 burned, 1 failed or cancelled, 2 bad arguments. The manual page korvex(1)\n"
    "tells more.\n"
    "korvex --version prints the version; -h is --help.\n";

// Checks the batch words of a command line; "" when they are usable, else what is wrong.
std::string CheckBatchWords(const SCommandLine& commandLine);

// The headless view of the burner session: drives the command line and the burn job as the
// window would, with the window's messages on standard error, and presses Burn once.
class CBatchBurner : public IBurnerView
{
public:
    // `service` null: the machine's recorders.
    CBatchBurner(std::FILE* out, bool terminal, IRecorderService* service = nullptr);
    ~CBatchBurner() override;

    // The whole job; the exit status (0 burned, 1 anything else). `interrupted` becoming true
    // cancels it.
    int Run(const SCommandLine& commandLine, const std::atomic<bool>& interrupted);

    // ICommandLineTarget
    void SelectDevice(int index) override;
    void ReadInsertedDisc() override;
    void SetTitle(const std::string& newTitle) override { title = newTitle; }
    void MessageBox(const std::string& text) override { status.Message(text); }
    void AddListItem(std::shared_ptr<CBaseObject> item) override;
    void UpdateCapacity() override;
    void UpdateBurnButton() override {}

    // IBurnerView
    void ShowSpeeds() override {}
    bool MayQueryRecorder(const std::string&) override { return true; }
    void ShowQueryRunning(bool) override {}

    // IBurnHost
    void OnBurnStatus(const std::string& text) override;
    void OnBurnDone(int32_t code, const std::string& text) override;
    intptr_t SendBurnProgress(int32_t action, const BurnProgressInfo* info) override;
    void ShowUnknownErrorCode() override;
    uint64_t GetMediaFreeBytes() override { return session.MediaFreeBytes(); }
    SBurnSnapshot TakeBurnSnapshot() override;
    void ShowMessage(const std::string& text) override { status.Message(text); }

    const std::string& GetTitle() const { return title; }

private:
    // Selects the recorder the batch words name, or the default; false when it cannot be had.
    bool SelectRecorder(const SCommandLine& commandLine);
    bool ChooseSpeed(const SCommandLine& commandLine);

    CTerminalStatusLine status;
    CBurnerSession session; // the thread that calls Run only
    std::unique_ptr<CBurnJob> job;
    std::string title = kBurnerTitle;

    // Written by the burn thread's reports.
    std::mutex doneLock;
    bool doneSeen = false;
    int32_t lastCode = 0;
    std::string lastText;
};
