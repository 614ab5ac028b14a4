#include "spanner/archive/DiscVerify.h"

#include "platform/common/CSha256.h"
#include "spanner/archive/ManifestReader.h"

#include <vector>

namespace {

// A list of a million files is under 200 MB.
constexpr uint64_t kManifestLimit = uint64_t{1} << 30;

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

} // namespace

bool ReadDiscFile(IDiscReader& disc, const SDiscFile& file, uint64_t limit, std::string& bytes,
                  std::string& error)
{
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
    for (const size_t line : manifest.badLines) {
        listener.OnBadLine(line);
    }
    std::vector<uint8_t> buffer(kVerifyReadBytes);
    CSha256 hash;
    uint64_t done = 0;
    size_t filesDone = 0;
    listener.OnProgress(done, total, filesDone, summary.files);
    for (const SManifestEntry& entry : manifest.entries) {
        bool missing = false;
        std::string why;
        std::unique_ptr<IDiscFileReader> reader = disc.Open(entry.path, why, missing);
        bool readWell = reader != nullptr;
        hash.Reset();
        while (readWell) {
            size_t got = 0;
            readWell = reader->Read(buffer.data(), buffer.size(), got, why);
            if (!readWell || got == 0) {
                break;
            }
            hash.Update(buffer.data(), got);
            done += got;
            listener.OnProgress(done, total, filesDone, summary.files);
        }
        if (missing) {
            ++summary.missing;
            listener.OnProblem(EFileCheck::kMissing, entry.path, std::string());
        } else if (!readWell) {
            ++summary.unreadable;
            listener.OnProblem(EFileCheck::kUnreadable, entry.path, why);
        } else if (hash.FinishHex() != DigestHex(entry.digest)) {
            ++summary.changed;
            listener.OnProblem(EFileCheck::kChanged, entry.path, std::string());
        } else {
            ++summary.good;
        }
        listener.OnProgress(done, total, ++filesDone, summary.files);
    }
    return true;
}
