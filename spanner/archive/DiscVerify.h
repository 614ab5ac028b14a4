#pragma once

#include "platform/discread/DiscReader.h"

#include <cstdint>
#include <string>

enum class EFileCheck
{
    kMissing,
    kChanged,
    kUnreadable,
};

// Hears how a disc's check goes.
class IVerifyListener
{
public:
    virtual ~IVerifyListener() = default;
    // Between reads: bytes and files done of the list's total.
    virtual void OnProgress(uint64_t bytesDone, uint64_t bytesTotal, size_t filesDone,
                            size_t filesTotal) = 0;
    // A file that is not as listed; `detail` holds the reason a read failed.
    virtual void OnProblem(EFileCheck problem, const std::string& path,
                           const std::string& detail) = 0;
    // A line of the list that names no file in a form we read.
    virtual void OnBadLine(size_t line) = 0;
};

struct SVerifySummary
{
    std::string manifestName; // Disk_NN.sha256
    size_t files = 0;         // lines that name a file
    size_t good = 0;
    size_t missing = 0;
    size_t changed = 0;
    size_t unreadable = 0;
    size_t badLines = 0;
    bool AllGood() const { return good == files && badLines == 0; }
};

// Files are read in blocks this large: large reads keep an optical drive streaming.
constexpr size_t kVerifyReadBytes = size_t{4} << 20;

// Checks every file the disc's Disk_*.sha256 lists. False with the reason in `error` when the
// disc has no such list, more than one, or the list cannot be read: nothing was checked then.
bool VerifyDisc(IDiscReader& disc, IVerifyListener& listener, SVerifySummary& summary,
                std::string& error);

// Reads one whole file of a disc, refusing one larger than `limit`.
bool ReadDiscFile(IDiscReader& disc, const SDiscFile& file, uint64_t limit, std::string& bytes,
                  std::string& error);
