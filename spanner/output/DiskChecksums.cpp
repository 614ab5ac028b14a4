#include "spanner/output/DiskChecksums.h"

#include "platform/common/CHashWorkers.h"
#include "platform/common/CSha256.h"
#include "platform/common/ChecksumLine.h"
#include "platform/common/TextFormat.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/mastering/SourceCheck.h"
#include "spanner/output/DiskEntryCheck.h"

#include <atomic>
#include <unordered_set>

namespace {

struct SHashWork
{
    std::vector<const DiskEntry*> files;
    std::vector<SourceState> planned;
    uint64_t totalBytes = 0;

    std::atomic<uint64_t> bytesDone{0};
    std::atomic<size_t> current{0};
    std::atomic<bool> cancel{false};

    // Per file, each written by the one thread that hashed it; read after the join.
    std::vector<std::string> digests;
    std::vector<std::string> failures;
};

// One file: still as planned before and after it is read, and exactly its length. False
// when it failed or the work was cancelled, so that no later file is begun.
bool HashOne(SHashWork& work, size_t index, CFileHasher& hasher)
{
    work.current = index;
    const DiskEntry& entry = *work.files[index];
    const SourceState& planned = work.planned[index];
    const std::vector<DiskEntry> one{entry};
    const std::vector<SourceState> plannedOne{planned};
    if (std::vector<std::string> changed = ChangedSources(one, plannedOne); !changed.empty()) {
        work.failures[index] = changed.front();
        return false;
    }
    uint64_t counted = 0;
    const SFileHash hash =
        hasher.Hash(entry.sourcePath.Str(), static_cast<uint64_t>(planned.length), &work.cancel,
                    [&](uint64_t bytes) {
                        work.bytesDone += bytes - counted;
                        counted = bytes;
                    });
    if (!hash.ok) {
        if (!work.cancel) {
            work.failures[index] = VisibleName(entry.sourcePath) + " (" + hash.error + ")";
        }
        return false;
    }
    // Read whole, but changed meanwhile: the digest may mix old and new bytes.
    if (std::vector<std::string> changed = ChangedSources(one, plannedOne); !changed.empty()) {
        work.failures[index] = changed.front();
        return false;
    }
    work.digests[index] = hash.hex;
    return true;
}

} // namespace

std::optional<std::string> HashDiskFiles(ISpannerHost& host, const std::vector<DiskEntry>& entries,
                                         const std::string& diskName)
{
    SHashWork work;
    std::unordered_set<std::string_view> seen;
    const std::vector<SourceState> planned = PlannedStates(entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].folder || planned[i].folder || !seen.insert(entries[i].discPath).second) {
            continue;
        }
        work.files.push_back(&entries[i]);
        work.planned.push_back(planned[i]);
        work.totalBytes += static_cast<uint64_t>(std::max<int64_t>(planned[i].length, 0));
    }
    work.digests.resize(work.files.size());
    work.failures.resize(work.files.size());
    // Files on every core at once, each taking the next: a failure stops new ones, and the
    // ones before it still end, so the first failure in the list's order is the one named.
    CHashWorkers workers(
        work.files.size(), HashThreadCount(),
        [&work](size_t index, CFileHasher& hasher) { return HashOne(work, index, hasher); });
    size_t shownFile = SIZE_MAX;
    host.WaitUntil([&] {
        if (host.IsCancelRequested()) {
            work.cancel = true;
        }
        const size_t current = work.current;
        if (current != shownFile && current < work.files.size()) {
            shownFile = current;
            host.SetStatus("Checksums for " + diskName + ": " +
                           VisibleName(work.files[current]->discPath));
        }
        if (work.totalBytes > 0) {
            host.SetProgress(static_cast<double>(work.bytesDone.load()) /
                             static_cast<double>(work.totalBytes));
        }
        return workers.Finished();
    });
    workers.Join();
    if (work.cancel) {
        host.SetStatus(diskName + " was not written: cancelled.");
        return std::nullopt;
    }
    std::string text;
    for (size_t i = 0; i < work.files.size(); ++i) {
        if (!work.failures[i].empty()) {
            host.MessageBox(diskName +
                            " was not written: this file changed or could not be read while its "
                            "checksum was made, so the disc would not hold what was planned:\n" +
                            work.failures[i]);
            return std::nullopt;
        }
        text += ChecksumLine(work.digests[i], work.files[i]->discPath);
    }
    return text;
}
