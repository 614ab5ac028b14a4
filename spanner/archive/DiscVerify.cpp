/*
 * Checks a disc against the single checksum list in its root: the list is found, read and parsed,
 * then each listed file is read, hashed with SHA-256 and compared with its listed digest. Results
 * may arrive from any thread, but CVerifyResults hands them to the listener strictly in the list's
 * order and from the calling thread, together with byte progress. A disc that reads in parallel
 * goes to VerifyOnThreads, where each worker opens and hashes whole files; otherwise VerifyInOrder
 * reads on one thread and passes the blocks to hashing threads.
 */
#include "spanner/archive/DiscVerify.h"

#include "platform/common/CHashWorkers.h"
#include "platform/common/CSha256.h"
#include "platform/common/CStreamHasher.h"
#include "spanner/archive/ManifestReader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

namespace {

// A list of a million files is under 200 MB.
constexpr uint64_t kManifestLimit = uint64_t{1} << 30;

// Exactly one root file must have a checksum list's name: none or several fail with a message, and
// several are each named.
bool FindManifest(const std::vector<SDiscFile>& files, SDiscFile& manifest, std::string& error)
{
    std::vector<const SDiscFile*> found;
    for (const SDiscFile& file : files) {
        if (IsManifestName(file.path)) {
            found.push_back(&file);
        }
    }
    if (found.empty()) {
        error = "no checksum list (Disk_NN.sha256) in the disc's root";
        return false;
    }
    if (found.size() > 1) {
        error = "more than one checksum list in the disc's root:";
        for (const SDiscFile* file : found) {
            error += " " + file->path;
        }
        return false;
    }
    manifest = *found.front();
    return true;
}

// What each file of the list came to, told to the listener in the list's order from the
// calling thread, whichever thread found it.
class CVerifyResults
{
public:
    // Holds references to the list, listener and summary, so each must outlive this object;
    // results gets one slot per entry, and a first progress report with nothing done goes out at
    // once.
    CVerifyResults(const std::vector<SManifestEntry>& listed, IVerifyListener& verifyListener,
                   SVerifySummary& verifySummary, uint64_t totalBytes)
        : entries(listed), listener(verifyListener), summary(verifySummary), total(totalBytes),
          results(listed.size())
    {
        listener.OnProgress(0, total, 0, summary.files);
    }

    const std::vector<SManifestEntry>& Entries() const { return entries; }
    // Atomic, so reading threads can add to it while Report reads it without the mutex.
    void AddBytes(uint64_t bytes) { done += bytes; }

    // From any thread: file `index` is known. `digest` is its hash when it was read whole.
    void Set(size_t index, bool missing, bool readWell, std::string why, const std::string& digest)
    {
        SResult result;
        result.known = true;
        // Missing is checked before unreadable, and the digest is compared only for a file read
        // whole.
        if (missing) {
            result.problem = EFileCheck::kMissing;
        } else if (!readWell) {
            result.problem = EFileCheck::kUnreadable;
            result.why = std::move(why);
        } else if (digest != DigestHex(entries[index].digest)) {
            result.problem = EFileCheck::kChanged;
        } else {
            result.good = true;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            results[index] = std::move(result);
        }
        // Wakes ReportUntil early; as that waits at most 100 ms, a notification sent while it is
        // not waiting only delays a report.
        known.notify_one();
    }

    // On the calling thread: tells what is known in order, and how far the bytes are.
    void Report()
    {
        for (;;) {
            SResult result;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                // Stops at the first slot not yet known, so a file finished early waits for every
                // earlier one: with files 0 and 2 known and 1 not, only 0 is told.
                if (told == results.size() || !results[told].known) {
                    break;
                }
                result = std::move(results[told]);
            }
            // Tell runs outside the lock, so a slow listener does not hold up Set on other
            // threads; told is changed only on the calling thread.
            Tell(result, entries[told].path);
            ++told;
        }
        listener.OnProgress(done.load(), total, told, summary.files);
    }

    // Reports as files become known until `finished` says every one is.
    void ReportUntil(const std::function<bool()>& finished)
    {
        // Waking at least every 100 ms keeps progress reported while no file finishes; the final
        // Report after finished() catches results set just before it.
        while (!finished()) {
            std::unique_lock<std::mutex> lock(mutex);
            known.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            Report();
        }
        Report();
    }

private:
    struct SResult
    {
        bool known = false;
        bool good = false;
        EFileCheck problem = EFileCheck::kMissing;
        std::string why;
    };

    void Tell(const SResult& result, const std::string& path)
    {
        if (result.good) {
            ++summary.good;
            return;
        }
        switch (result.problem) {
        case EFileCheck::kMissing:
            ++summary.missing;
            break;
        case EFileCheck::kUnreadable:
            ++summary.unreadable;
            break;
        case EFileCheck::kChanged:
            ++summary.changed;
            break;
        }
        listener.OnProblem(result.problem, path, result.why);
    }

    const std::vector<SManifestEntry>& entries;
    IVerifyListener& listener;
    SVerifySummary& summary;
    const uint64_t total;
    std::atomic<uint64_t> done{0};
    std::mutex mutex;
    std::condition_variable known;
    std::vector<SResult> results;
    size_t told = 0;
};

// Each thread opens and reads the next file itself, in blocks that stay in its cache.
void VerifyOnThreads(IDiscReader& disc, CVerifyResults& results)
{
    const std::vector<SManifestEntry>& entries = results.Entries();
    // Each worker opens one file itself and resets its hasher's SHA before feeding that file's
    // blocks; the callback returns true for every file, failures included.
    CHashWorkers workers(entries.size(), HashThreadCount(), [&](size_t index, CFileHasher& hasher) {
        bool missing = false;
        std::string why;
        std::unique_ptr<IDiscFileReader> reader = disc.Open(entries[index].path, why, missing);
        bool readWell = reader != nullptr;
        hasher.Sha().Reset();
        while (readWell) {
            size_t got = 0;
            readWell = reader->Read(hasher.Buffer(), CFileHasher::kBlockBytes, got, why);
            // Zero bytes read is taken as the end of the file; a failed read keeps its reason in
            // why.
            if (!readWell || got == 0) {
                break;
            }
            hasher.Sha().Update(hasher.Buffer(), got);
            results.AddBytes(got);
        }
        // A file that could not be opened or read passes an empty digest, which Set never compares
        // since readWell is false.
        results.Set(index, missing, readWell, std::move(why),
                    readWell ? hasher.Sha().FinishHex() : std::string());
        return true;
    });
    // The calling thread only reports here and returns once the workers say every file is done.
    results.ReportUntil([&] { return workers.Finished(); });
}

// One reader, in the list's order and in large blocks (a drive keeps streaming); the hashing
// goes to other threads, so reading never waits for it.
void VerifyInOrder(IDiscReader& disc, CVerifyResults& results)
{
    const std::vector<SManifestEntry>& entries = results.Entries();
    CStreamHasher hasher(entries.size(), HashThreadCount());
    std::vector<uint8_t> buffer(kVerifyReadBytes);
    std::deque<size_t> hashing; // read whole, digest not yet taken, in order
    // Takes digests from the front of the queue in order; without waiting, an empty digest means
    // that file is not done yet and stops the loop, so no later file is set before it. With wait,
    // every queued digest is taken after hasher.Wait().
    const auto take = [&](bool wait) {
        if (wait) {
            hasher.Wait();
        }
        while (!hashing.empty()) {
            std::string digest = hasher.Digest(hashing.front());
            if (digest.empty() && !wait) {
                break;
            }
            results.Set(hashing.front(), false, true, std::string(), digest);
            hashing.pop_front();
        }
        results.Report();
    };
    for (size_t index = 0; index < entries.size(); ++index) {
        bool missing = false;
        std::string why;
        std::unique_ptr<IDiscFileReader> reader = disc.Open(entries[index].path, why, missing);
        bool readWell = reader != nullptr;
        // Begin, then Add for each block, then End or Drop bracket each file in the stream hasher,
        // one file at a time.
        hasher.Begin(index);
        while (readWell) {
            size_t got = 0;
            readWell = reader->Read(buffer.data(), buffer.size(), got, why);
            if (!readWell || got == 0) {
                break;
            }
            hasher.Add(buffer.data(), got);
            results.AddBytes(got);
            // Digests finished while a long file is still being read are set and reported without
            // pausing the reading.
            take(false);
        }
        if (readWell) {
            hasher.End();
            hashing.push_back(index);
        } else {
            // A file that fails to open or read is dropped and set at once, even while earlier
            // files await digests; Report still tells it only after them.
            hasher.Drop();
            results.Set(index, missing, false, std::move(why), std::string());
        }
        take(false);
    }
    // The last take waits for all hashing, so every queued file gets its result before VerifyDisc
    // returns.
    take(true);
}

} // namespace

bool ReadDiscFile(IDiscReader& disc, const SDiscFile& file, uint64_t limit, std::string& bytes,
                  std::string& error)
{
    // A listed size above the limit is refused before opening; the loop also checks the bytes
    // actually read, since the file may be longer than listed.
    if (file.size > limit) {
        error = file.path + " is too large to be what it claims";
        return false;
    }
    bool missing = false;
    std::unique_ptr<IDiscFileReader> reader = disc.Open(file.path, error, missing);
    if (!reader) {
        error = file.path + ": " + error;
        return false;
    }
    // The buffer starts at the listed size and grows by 65536 bytes whenever it fills, then is
    // trimmed to what was read: a file listed as 100 bytes reads 100, grows to 65636, gets 0 and
    // ends at 100.
    bytes.resize(static_cast<size_t>(file.size));
    size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            bytes.resize(have + 65536);
        }
        size_t got = 0;
        if (!reader->Read(reinterpret_cast<uint8_t*>(bytes.data()) + have, bytes.size() - have, got,
                          error)) {
            error = file.path + ": " + error;
            return false;
        }
        if (got == 0) {
            break;
        }
        have += got;
        if (have > limit) {
            error = file.path + " is too large to be what it claims";
            return false;
        }
    }
    bytes.resize(have);
    return true;
}

bool VerifyDisc(IDiscReader& disc, IVerifyListener& listener, SVerifySummary& summary,
                std::string& error)
{
    // The summary is reset first, so a failed check leaves no counts from an earlier one.
    summary = {};
    // Only the list's own names are opened: the rest of the disc (a mounted system's /proc, a
    // folder we may not read) is none of the check's business.
    std::vector<SDiscFile> files;
    if (!disc.ListRootFiles(files, error)) {
        return false;
    }
    SDiscFile manifestFile;
    if (!FindManifest(files, manifestFile, error)) {
        return false;
    }
    // The root listing is emptied, and the list's text is dropped once parsed; only the parsed
    // entries are kept for the check.
    files.clear();
    std::string text;
    if (!ReadDiscFile(disc, manifestFile, kManifestLimit, text, error)) {
        return false;
    }
    summary.manifestName = manifestFile.path;
    const SManifest manifest = ParseManifest(text);
    text = std::string();

    // The total for progress comes from the disc's own sizes; a missing file counts nothing.
    uint64_t total = 0;
    for (const SManifestEntry& entry : manifest.entries) {
        if (uint64_t size = 0; disc.FileSize(entry.path, size)) {
            total += size;
        }
    }

    summary.files = manifest.entries.size();
    summary.badLines = manifest.badLines.size();
    // Each bad line of the list is told to the listener before any file result.
    for (const size_t line : manifest.badLines) {
        listener.OnBadLine(line);
    }
    CVerifyResults results(manifest.entries, listener, summary, total);
    // Either way of verifying may fail to start a thread; the std::system_error this raises
    // becomes an error return instead of leaving the process.
    try {
        if (disc.ReadsInParallel()) {
            VerifyOnThreads(disc, results);
        } else {
            VerifyInOrder(disc, results);
        }
    } catch (const std::system_error& failure) {
        error = std::string("no thread to hash on: ") + failure.what();
        return false;
    }
    return true;
}
