#include "spanner/mastering/DiskMeasure.h"

#include "platform/common/CProcess.h"
#include "platform/common/ChecksumLine.h"
#include "platform/common/TextFormat.h"
#include "platform/common/WholeIo.h"
#include "platform/fsimage/CFileSystemImage.h"
#include "platform/fsimage/CFsiSizeMeter.h"
#include "platform/fsimage/FsImageResult.h"
#include "spanner/mastering/GraftList.h"
#include "spanner/mastering/RecoveryRoom.h"
#include "spanner/model/DiskName.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// The unit for rounding file lengths and for the block count the script prints.
constexpr int64_t kSector = 2048;
// A fixed time for measured images: their size does not depend on it, and it saves a clock
// read per file.
constexpr int64_t kMeasureTime = 1700000000;

int64_t Sectors(uint64_t bytes)
{
    // Rounds up to whole sectors: 5000 bytes gives (5000 + 2047) / 2048 = 3 sectors, so 6144
    // bytes. 0 stays 0.
    return static_cast<int64_t>((bytes + kSector - 1) / kSector) * kSector;
}

// Stands in for a file's bytes when only the layout is wanted: it has a size and is never read.
class CSizedSource : public IFsiFileSource
{
public:
    explicit CSizedSource(uint64_t bytes) : size(bytes) {}
    uint64_t GetSize() const override { return size; }
    // Any read reports the source unreadable, since the size is all this object has.
    int32_t ReadAt(uint64_t, uint8_t*, uint32_t) override { return kFsImageSourceUnreadable; }
    std::string GetDescription() const override { return "measured item"; }

private:
    uint64_t size;
};

// "a/b/c" gives "a/b", while "c" and "/c" both give "". The empty result ends the folder recursion
// in MeasureWithBuilder.
std::string ParentOf(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// A private folder that removes itself with its contents.
class CScratchFolder
{
public:
    // Uses TMPDIR when it is set and not empty, else /tmp. mkdtemp fills in the XXXXXX in place.
    // On failure `path` stays empty, and callers check for that.
    CScratchFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mavrel-measure-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    // Errors are ignored, so a failed cleanup cannot throw from the destructor.
    ~CScratchFolder()
    {
        if (!path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    std::string path;
};

std::optional<int64_t> MeasureWithMeter(const IDiskItems& items, const std::string& label,
                                        std::string& error)
{
    // `code` carries the first failure out of the loop. The visitor returns false on it, so
    // ForEach stops and `code` keeps that value.
    CFsiSizeMeter meter;
    int32_t code = meter.SetVolumeName(label);
    items.ForEach([&](const SDiskItem& item) {
        code = item.isFolder ? meter.AddFolder(item.discPath)
                             : meter.AddFile(item.discPath, item.length);
        // The same path twice is written once (or refused by the write): it counts once.
        if (code == kFsImageNameExists) {
            code = kFsImageOk;
        }
        return code == kFsImageOk;
    });
    uint64_t bytes = 0;
    // The size is only asked for once every item has gone in.
    if (code == kFsImageOk) {
        code = meter.GetSize(&bytes);
    }
    if (code != kFsImageOk) {
        error = meter.GetErrorText();
        return std::nullopt;
    }
    return static_cast<int64_t>(bytes);
}

std::optional<int64_t> MeasureWithBuilder(const IDiskItems& items, const std::string& label,
                                          std::string& error)
{
    CFileSystemImage image;
    // Takes the file systems from the format table, so the measured tree has the same file systems
    // the burner writes.
    image.SetFileSystemsToCreate(FormatSpec(DiskFormat::kBuilderJoliet).fileSystems);
    image.SetVolumeName(label);
    image.SetCreationTime(kMeasureTime);
    CFsiDirectoryItem* root = image.GetRoot();
    std::set<std::string> folders;
    // The layout depends on a file's length only through its whole sectors (extent limits
    // are whole sectors too), so files of as many sectors share one stand-in: a few objects
    // for a disk of many small files instead of one each.
    std::unordered_map<int64_t, std::shared_ptr<CSizedSource>> standIns;
    // Makes `folder` and the folders above it, as the burner does for a listed path.
    const auto makeFolders = [&](const std::string& folder, const auto& self) -> void {
        if (folder.empty() || folders.count(folder) != 0) {
            return;
        }
        self(ParentOf(folder), self);
        folders.insert(folder);
        root->AddDirectory(folder);
    };
    bool failed = false;
    items.ForEach([&](const SDiskItem& item) {
        makeFolders(ParentOf(item.discPath), makeFolders);
        int32_t code = kFsImageOk;
        if (item.isFolder) {
            // A folder item is added only when no earlier item has already made it as a parent.
            if (std::string folder(item.discPath); folders.insert(folder).second) {
                code = root->AddDirectory(folder);
            }
        } else {
            const int64_t rounded = Sectors(item.length);
            std::shared_ptr<CSizedSource>& standIn = standIns[rounded];
            if (!standIn) {
                standIn = std::make_shared<CSizedSource>(static_cast<uint64_t>(rounded));
            }
            code = root->AddFile(std::string(item.discPath), standIn);
        }
        // The same path twice is written once (or refused by the write): it counts once.
        failed = code != kFsImageOk && code != kFsImageNameExists;
        return !failed;
    });
    if (failed) {
        error = image.GetErrorText();
        return std::nullopt;
    }
    std::unique_ptr<CFsiImageStream> stream;
    // The image's size is read from the result stream.
    if (image.CreateResultImage(&stream) != kFsImageOk) {
        error = image.GetErrorText();
        return std::nullopt;
    }
    return static_cast<int64_t>(stream->GetSize());
}

std::optional<int64_t> MeasureWithScript(const std::string& scriptFolder, DiskFormat format,
                                         const IDiskItems& items, const std::string& label,
                                         std::string& error)
{
    CScratchFolder scratch;
    if (scratch.path.empty()) {
        error = std::string("cannot make a scratch folder: ") + std::strerror(errno);
        return std::nullopt;
    }
    // Folders go on the disc empty, grafted from an empty folder as the write does, so nothing
    // the scan left out inside them is counted.
    const std::string emptyFolder = scratch.path + "/empty";
    if (mkdir(emptyFolder.c_str(), 0700) != 0) {
        error = "cannot make " + emptyFolder + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string list;
    int extra = 0;
    bool failed = false;
    items.ForEach([&](const SDiskItem& item) {
        // A folder is grafted from the empty folder, so it goes on the disc with nothing inside
        // it.
        std::string source = item.isFolder ? emptyFolder : std::string(item.sourcePath);
        if (source.empty()) {
            // An item the write makes later (the note): a sparse stand-in of its length.
            source = scratch.path + "/item" + std::to_string(extra++);
            const int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 || ftruncate(fd, static_cast<off_t>(item.length)) != 0) {
                error = "cannot make " + source + ": " + std::strerror(errno);
                if (fd >= 0) {
                    close(fd);
                }
                failed = true;
                return false;
            }
            close(fd);
        }
        AppendGraftLine(list, item.discPath, source);
        return true;
    });
    if (failed) {
        return std::nullopt;
    }
    const std::string listFile = scratch.path + "/list";
    const std::string outFile = scratch.path + "/size";
    const int listFd = open(listFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool listWritten =
        listFd >= 0 &&
        WriteWhole(listFd, reinterpret_cast<const uint8_t*>(list.data()), list.size());
    if (listFd >= 0) {
        close(listFd);
    }
    // Opened read-write so that the script's output can be read back from the same descriptor once
    // it has finished.
    const int outFd = open(outFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const int nullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (!listWritten || outFd < 0 || nullFd < 0) {
        error = "cannot write the measuring list in " + scratch.path;
        for (const int fd : {outFd, nullFd}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return std::nullopt;
    }
    const std::string script = scriptFolder + "/" + FormatSpec(format).script;
    CProcess process;
    // The image path lies inside the scratch folder, so anything the script makes there is removed
    // with it.
    const bool started = process.StartWithOutputTo(
        script, {script, "--print-size", listFile, scratch.path + "/" + label + ".iso"}, outFd,
        nullFd, error);
    // The parent's copy is not needed once the process has been handed it.
    close(nullFd);
    if (started) {
        process.Wait();
    }
    std::string output;
    char buffer[256];
    ssize_t n = 0;
    // pread reads from an explicit offset starting at 0, so the file position the child left
    // behind does not matter.
    while ((n = pread(outFd, buffer, sizeof buffer, static_cast<off_t>(output.size()))) > 0) {
        output.append(buffer, static_cast<size_t>(n));
    }
    close(outFd);
    if (!started) {
        return std::nullopt;
    }
    char* end = nullptr;
    // The leading number is a block count: output "1200\n" gives 1200 × 2048 = 2457600 bytes. No
    // digits, a count of zero or less, or a failed run is an error.
    const long long blocks = std::strtoll(output.c_str(), &end, 10);
    if (!process.Succeeded() || end == output.c_str() || blocks <= 0) {
        error = script + " could not measure " + label + ": it " + process.DescribeEnd();
        return std::nullopt;
    }
    return blocks * kSector;
}

} // namespace

std::optional<int64_t> MeasureDiskImage(DiskFormat format, const std::string& scriptFolder,
                                        const IDiskItems& items, const std::string& label,
                                        std::string& error)
{
    switch (format) {
    case DiskFormat::kAllowance:
        break;
    case DiskFormat::kBuilderUdf:
        return MeasureWithMeter(items, label, error);
    case DiskFormat::kBuilderJoliet:
        return MeasureWithBuilder(items, label, error);
    case DiskFormat::kScriptJoliet:
    case DiskFormat::kScriptIso1999:
        return MeasureWithScript(scriptFolder, format, items, label, error);
    }
    // Reached only for kAllowance, whose size is counted elsewhere.
    error = "the allowance is counted, not measured";
    return std::nullopt;
}

std::string OversizeImageRefusal(const std::string& diskName, DiskFormat format,
                                 const std::vector<DiskEntry>& entries, int64_t diskBytes,
                                 int recoveryPercent)
{
    // Only the builder's formats are measured here. A disk size of zero or less also gives no
    // refusal.
    if (diskBytes <= 0 ||
        (format != DiskFormat::kBuilderUdf && format != DiskFormat::kBuilderJoliet)) {
        return std::string();
    }
    std::vector<SDiskItem> items;
    items.reserve(entries.size());
    uint64_t checksumBytes = 0;
    for (const DiskEntry& entry : entries) {
        // The item's views point into `entries` and `recoveryName`, which both outlive the
        // measuring.
        SDiskItem item{entry.discPath, entry.sourcePath, 0, entry.folder};
        struct stat st
        {
        };
        // A file the scan saw counts its scan length. Otherwise stat decides: a source that is a
        // folder now counts as an empty folder, and a failed stat leaves the length at 0.
        if (entry.scanLength >= 0 && !entry.folder) {
            item.length = static_cast<uint64_t>(entry.scanLength);
        } else if (!entry.sourcePath.empty() && stat(entry.sourcePath.c_str(), &st) == 0) {
            item.isFolder = item.isFolder || S_ISDIR(st.st_mode);
            item.length = item.isFolder ? 0 : static_cast<uint64_t>(st.st_size);
        }
        if (!item.isFolder && !entry.sourcePath.empty()) {
            // Each file with a source adds its line to the checksum list.
            checksumBytes += ChecksumLineBytes(entry.discPath);
        }
        items.push_back(item);
    }
    // The checksum list's length is known only after all entries have been seen, so it is filled
    // in with a second pass. `items` and `entries` share indices because items were pushed in
    // entry order.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].sourcePath.empty()) {
            items[i].length = checksumBytes;
        }
    }
    const std::string recoveryName = RecoveryName(diskName);
    if (recoveryPercent > 0) {
        // The recovery file goes in at length 0 so that its name is laid out. ImageWithRecovery
        // then adds its share to the measured size.
        items.push_back(SDiskItem{recoveryName, std::string_view(), 0, false});
    }
    std::string error;
    std::optional<int64_t> size =
        MeasureDiskImage(format, std::string(), CDiskItemList(std::move(items)), diskName, error);
    if (size) {
        size = ImageWithRecovery(*size, recoveryPercent);
    }
    // What cannot be measured is left to the burner, which refuses it with its own reason.
    if (!size || *size <= diskBytes) {
        return std::string();
    }
    return StrFormat("%s was not written: its image would be %lld bytes, larger than the Disk "
                     "Size of %lld bytes.",
                     diskName.c_str(), static_cast<long long>(*size),
                     static_cast<long long>(diskBytes));
}
