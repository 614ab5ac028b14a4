#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Copies a disc set's files back from its discs (images, folders holding a disc's files, or a
// drive) into a folder, checking each against its disc's checksum list as it is copied. A file
// is written under a temporary name and renamed only when its hash matches; one already in the
// folder with the right hash is left as it is, so a stopped restore goes on where it was. Files
// split into pieces are kept piece by piece in a hidden work folder until all are there, then
// joined and checked whole.

struct SRestoreProgress
{
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
    size_t filesDone = 0;
    size_t filesTotal = 0;
    std::string disk; // Disk_NN being read
};

// Hears how a restore goes; called on the thread that runs it.
class IRestoreListener
{
public:
    virtual ~IRestoreListener() = default;
    virtual void OnProgress(const SRestoreProgress& progress) = 0;
    // A line for the person while the restore runs (a disc of another set in the drive).
    virtual void OnNotice(const std::string& text) = 0;
    // A drive is among the sources and `diskName` is still needed: true once it is in the
    // drive, false to stop.
    virtual bool AskForDisc(const std::string& diskName) = 0;
};

struct SRestoreRequest
{
    std::vector<std::string> sources;
    std::string folder;
    std::string only; // empty: the whole set; else what --find would list for it
};

struct SFailedFile
{
    std::string path;
    std::string why;
};

struct SDiscTally
{
    std::string disk; // Disk_NN
    std::string source;
    size_t restored = 0;
    size_t alreadyThere = 0;
    size_t failed = 0;
};

struct SRestoreReport
{
    size_t asked = 0;                    // files asked for
    std::vector<std::string> askedDiscs; // the discs that hold them
    std::vector<SDiscTally> discs;       // in the order they were read
    size_t restored = 0;
    size_t alreadyThere = 0;
    uint64_t bytesRestored = 0;
    std::vector<SFailedFile> failed;
    std::vector<std::string> stillNeeded; // Disk_NN of files not yet in the folder
    bool cancelled = false;
    // Nothing asked for is not done: with --only, the text matched nothing.
    bool AllDone() const
    {
        return asked > 0 && failed.empty() && stillNeeded.empty() && !cancelled;
    }
};

// False with the reason (naming the source) when the restore cannot start: a source cannot be
// read, holds no checksum list or set index, or belongs to another set; nothing is written then.
bool RestoreSet(const SRestoreRequest& request, IRestoreListener& listener,
                const std::atomic<bool>& cancel, SRestoreReport& report, std::string& error);

// The end report as lines: each disc read, each file that failed with why, the totals, and the
// discs still needed.
std::vector<std::string> RestoreReportLines(const SRestoreReport& report);
