#pragma once

#include "burner/job/IBurnHost.h"
#include "platform/fsimage/CFileSystemImage.h"
#include "platform/recording/Recorder.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CDiscFormatData;
class CImageDestination;
class CRecorderDevice;

// The text shown when Burn is pressed before a disc was read.
extern const char* const kReadDiscFirstText;
// The cancel mark a cancelled image build ends with.
constexpr int32_t kBurnCancelledMark = kFsImageCancelled;

// One burn at a time: opens the recorder, checks disc and speed, builds the image from the
// items, checks that it fits, writes it, and reports to its host, on a thread of its own.
class CBurnJob
{
public:
    // `service` null: the machine's recorders. `imageDestination` (may be null) gets the
    // label, and the folder given by SetImageFolder, when a burn starts, for image recorders.
    explicit CBurnJob(IBurnHost& burnHost, IRecorderService* service = nullptr,
                      CImageDestination* imageDestination = nullptr);
    // Asks a running burn to cancel and waits for its thread: never call it from inside a
    // host callback of this job.
    ~CBurnJob();
    CBurnJob(const CBurnJob&) = delete;
    CBurnJob& operator=(const CBurnJob&) = delete;

    // The Burn button: starts a burn, or asks the running one to cancel.
    void BurnOrCancel();

    void SetCancel(bool cancel);
    bool IsCancelRequested() const;
    // A burn has started and its end has not been reported yet.
    bool IsBurning() const { return burning; }
    // The burn thread has not returned yet (it may still be past its last report).
    bool IsThreadRunning() const { return threadRunning; }
    // Waits for a thread that has reported its end; never from inside a host callback.
    void Join();

    // Where "image:TYPE" recorders put their file for the next burns ("" = their default).
    void SetImageFolder(const std::string& folder) { imageFolder = folder; }

    // The burn itself, on the calling thread; BurnOrCancel runs it on the burn thread.
    void BurnThread(const SBurnSnapshot& snapshot);
    // Builds the image and hands out its stream; false when it has reported a failure.
    bool CreateMediaFileSystem(const SBurnSnapshot& snapshot, int32_t mediaType,
                               std::unique_ptr<CFsiImageStream>* stream);

    // The file the last burn to an image recorder wrote (it may not be the label's own name:
    // an image never replaces another); empty when there was none.
    std::string LastImagePath() const;

    // Files and folder entries of the last image that could not be read and were left out.
    const std::vector<std::string>& GetLeftOut() const { return leftOut; }

private:
    void Done(int32_t code, const std::string& text);
    void Status(const std::string& text);
    // Adds one item; returns the result of its last add call, or kBurnCancelledMark.
    // Each Add... sets `last` to the result of its last add call and reports a failure.
    void AddItem(CFileSystemImage& image, CBaseObject& item, int32_t& last);
    void AddFileItem(CFileSystemImage& image, CFileObject& file, int32_t& last);
    void AddFolderLine(CFileSystemImage& image, const CFileObject& file, int32_t& last);
    void AddTreeResult(int32_t code, const std::string& name, int32_t& last);
    // Creates the folders on the way to `name`; false when one failed (and was reported).
    bool CreateFolders(CFileSystemImage& image, const std::string& name, int32_t& last);
    // Steps from the disc check to the write's result; `release` ends exclusive access.
    void BurnOnRecorder(const SBurnSnapshot& snapshot, CRecorderDevice& device,
                        CDiscFormatData& format);
    std::string LeftOutText() const;

    IBurnHost& host;
    IRecorderService* recorderService;
    CImageDestination* destination;
    std::string imageFolder;

    mutable std::mutex cancelLock;
    bool cancelRequested = false;
    // Mirrors cancelRequested for the image builder, which checks it between the entries of a
    // folder tree.
    std::atomic<bool> cancelFlag{false};

    std::atomic<bool> burning{false};
    std::atomic<bool> threadRunning{false};
    std::thread burnThread;
    std::vector<std::string> leftOut; // burn thread only
};
