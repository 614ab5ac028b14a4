#include "spanner/output/DiskChecksums.h"

#include "platform/common/CSha256.h"
#include "platform/common/ChecksumLine.h"
#include "platform/common/TextFormat.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/mastering/SourceCheck.h"
#include "spanner/output/DiskEntryCheck.h"

#include <atomic>
#include <thread>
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
    std::atomic<bool> finished{false};

    // Written by the worker before `finished`.
    std::string text;
    std::string failure;
};

void HashAll(SHashWork& work)
{
    uint64_t before = 0;
    for (size_t i = 0; i < work.files.size(); ++i) {
        work.current = i;
        const DiskEntry& entry = *work.files[i];
        const SourceState& planned = work.planned[i];
        const std::vector<DiskEntry> one{entry};
        const std::vector<SourceState> plannedOne{planned};
        if (std::vector<std::string> changed = ChangedSources(one, plannedOne); !changed.empty()) {
            work.failure = changed.front();
            break;
        }
        const SFileHash hash =
            HashLocalFile(entry.sourcePath.Str(), static_cast<uint64_t>(planned.length), &work.cancel,
                          [&](uint64_t bytes) { work.bytesDone = before + bytes; });
        if (!hash.ok) {
            work.failure = hash.error == "cancelled"
                               ? std::string()
                               : VisibleName(entry.sourcePath) + " (" + hash.error + ")";
            break;
        }
        // Read whole, but changed meanwhile: the digest may mix old and new bytes.
        if (std::vector<std::string> changed = ChangedSources(one, plannedOne); !changed.empty()) {
            work.failure = changed.front();
            break;
        }
        before += static_cast<uint64_t>(planned.length);
        work.text += ChecksumLine(hash.hex, entry.discPath);
    }
    work.finished = true;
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
    std::thread worker([&work] { HashAll(work); });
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
        return work.finished.load();
    });
    worker.join();
    if (work.cancel) {
        host.SetStatus(diskName + " was not written: cancelled.");
        return std::nullopt;
    }
    if (!work.failure.empty()) {
        host.MessageBox(diskName +
                        " was not written: this file changed or could not be read while its "
                        "checksum was made, so the disc would not hold what was planned:\n" +
                        work.failure);
        return std::nullopt;
    }
    return std::move(work.text);
}
