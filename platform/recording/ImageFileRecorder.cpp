/*
 * Emulates a burner whose blank disc is an image file. A fixed table gives each emulated medium
 * its capacity and speed steps, and CImageDestination holds the folder, label and last result
 * shared by the recorders of one service. A write checks the stream against the medium's capacity,
 * picks the final name with ChooseTarget and locks it with LockTarget. It then writes a hidden
 * partial file, either directly or through libburn's stdio: pseudo-drive, and finally moves it to
 * a name that must not already exist. The target lock is held from LockTarget until WriteStream
 * returns, and once the partial file exists each failing return removes it.
 */
#include "platform/recording/ImageFileRecorder.h"

#include "platform/common/TempCleanup.h"

#include "platform/recording/DirectImageWriter.h"
#include "platform/recording/LibburnService.h"
#include "platform/recording/LibburnWriteRun.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// lstat is used, so a dangling symbolic link at the path still counts as taken.
bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// stat follows links, so a link to a directory counts as a folder.
bool IsFolder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Moves the finished image to its name without ever replacing a file that appeared there.
int CommitNoReplace(const std::string& from, const std::string& to)
{
    // RENAME_NOREPLACE makes the move fail with EEXIST instead of overwriting; the function
    // returns 0 or the errno of the failing step.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // EINVAL or ENOSYS means this filesystem or kernel lacks the flag; any other error, EEXIST
    // included, goes back to the caller.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // link() also refuses an existing target with EEXIST, so the no-replace rule still holds; the
    // partial name is removed only after the link exists.
    if (link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    unlink(from.c_str());
    return 0;
}

// "Disk_00 (3).iso" for copy 3 of "Disk_00.iso" or of "Disk_00 (2).iso".
std::string CopyName(const std::string& name, int copy)
{
    // Expects a name ending in the four characters ".iso"; a trailing parenthesised part is
    // dropped whatever it holds, so "Backup (old).iso" with copy 2 becomes "Backup (2).iso".
    std::string label = name.substr(0, name.size() - 4);
    if (size_t open = label.rfind(" ("); open != std::string::npos && label.back() == ')') {
        label.erase(open);
    }
    return label + " (" + std::to_string(copy) + ").iso";
}

// Lets go of the target's lock on every way out of a write.
struct SUnlock
{
    CExclusiveLock& lock;
    // Release runs when the guard leaves scope, covering each return in WriteStream after
    // LockTarget succeeded.
    ~SUnlock() { lock.Release(); }
};

// The lock of one image file, whatever recorder (in whatever working folder) writes it.
std::string TargetLockId(const std::string& target)
{
    // Only the folder is resolved with realpath, so "images/a.iso" and "./images/a.iso" from one
    // working folder give the same id; if realpath fails, the target string is used as given.
    const size_t slash = target.rfind('/');
    // The folder keeps its trailing slash; realpath drops it and the id adds one back, e.g.
    // "images/a.iso" in /home/u gives "image-file:/home/u/images/a.iso".
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    char* real = realpath(folder.c_str(), nullptr);
    const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
    std::string id = "image-file:" + (real ? std::string(real) + "/" + name : target);
    std::free(real);
    return id;
}

} // namespace

const std::vector<ImageMedium>& ImageMedia()
{
    // Built once on first call, so pointers returned by FindImageMedium stay valid for the
    // program's life. Both BD-R entries report kMediaBdR and differ only in type name, capacity
    // and speed steps.
    static const std::vector<ImageMedium> kMedia = {
        {"CD-R", kMediaCdR, 359846, "CD-R 700 MB image file", {4, 8, 16, 24, 32, 40, 48}},
        {"DVD+R", kMediaDvdPlusR, 2295104, "DVD+R 4.7 GB image file", {4, 8, 12, 16}},
        {"DVD+R-DL", kMediaDvdPlusRDualLayer, 4173824, "DVD+R DL 8.5 GB image file", {4, 8}},
        {"BD-R", kMediaBdR, 12219392, "BD-R 25 GB image file", {2, 4, 6, 8, 12}},
        {"BD-R-DL", kMediaBdR, 24438784, "BD-R DL 50 GB image file", {2, 4, 6, 8}},
    };
    return kMedia;
}

const ImageMedium* FindImageMedium(const std::string& typeName)
{
    // Linear search by exact, case-sensitive type name.
    for (const ImageMedium& medium : ImageMedia()) {
        if (typeName == medium.typeName) {
            return &medium;
        }
    }
    return nullptr;
}

void CImageDestination::SetFolder(const std::string& newFolder)
{
    std::lock_guard<std::mutex> guard(lock);
    folder = newFolder;
}

void CImageDestination::SetLabel(const std::string& newLabel)
{
    std::lock_guard<std::mutex> guard(lock);
    label = newLabel;
}

std::string CImageDestination::GetFolder() const
{
    std::lock_guard<std::mutex> guard(lock);
    if (!folder.empty()) {
        return folder;
    }
    // Without a set folder: $HOME, or /tmp when HOME is unset or empty, plus a fixed folder name.
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/Korvex Images";
}

std::string CImageDestination::GetLabel() const
{
    std::lock_guard<std::mutex> guard(lock);
    // An empty label counts as unset and gives the default.
    return label.empty() ? "Korvex" : label;
}

void CImageDestination::SetLastImagePath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock);
    lastImagePath = path;
}

std::string CImageDestination::GetLastImagePath() const
{
    std::lock_guard<std::mutex> guard(lock);
    return lastImagePath;
}

CImageFileRecorder::CImageFileRecorder(const ImageMedium& imageMedium, std::string imagePath,
                                       std::shared_ptr<CImageDestination> imageDestination)
    : medium(imageMedium), path(std::move(imagePath)), destination(std::move(imageDestination))
{
}

CImageFileRecorder::~CImageFileRecorder() = default;

std::string CImageFileRecorder::GetUniqueId() const
{
    // "image:DVD+R" for an automatic name and "image:DVD+R:/x/a.iso" for an explicit path, so
    // recorders of one medium with different paths get different ids.
    std::string id = std::string("image:") + medium.typeName;
    return path.empty() ? id : id + ":" + path;
}

int32_t CImageFileRecorder::GetVolumePathNames(std::vector<std::string>* paths)
{
    // The id itself: it names the target and sorts after every /dev path in the device list.
    *paths = {GetUniqueId()};
    return kRecOk;
}

// A virtual recorder has no drive to share: what two burns must not share is the file, so
// the lock is taken per target file while it is written (see WriteStream).
int32_t CImageFileRecorder::AcquireExclusiveAccess(bool, const std::string& clientName)
{
    // Only the client name is kept; it is the owner recorded when LockTarget takes the file lock.
    client = clientName;
    return kRecOk;
}

int32_t CImageFileRecorder::ReleaseExclusiveAccess()
{
    return kRecOk;
}

int32_t CImageFileRecorder::GetExclusiveAccessOwner(std::string* owner)
{
    // An automatic name has no file until a write picks one, so no owner can be reported.
    if (path.empty()) {
        owner->clear();
        return kRecOk;
    }
    return CExclusiveLock::QueryOwner(TargetLockId(path), owner);
}

int32_t CImageFileRecorder::LockTarget(const std::string& folder, std::string& name)
{
    // With an automatic name, "Disk.iso" locked by another write gives kRecExclusiveHeld, so "Disk
    // (2).iso" is tried, then "Disk (3).iso", until a name is both lockable and absent.
    for (int copy = 2;; ++copy) {
        const int32_t result = lock.Acquire(TargetLockId(folder + "/" + name), client);
        // The lock alone is not enough: a file may already sit at the name without any write
        // holding it.
        if (result == kRecOk && !Exists(folder + "/" + name)) {
            return kRecOk;
        }
        lock.Release();
        // An explicit path never moves: a held lock becomes kRecImageBusy, a negative lock error
        // is passed on, and anything else (such as lock taken but file present) is kRecFileExists.
        if (!path.empty()) {
            return result == kRecExclusiveHeld ? kRecImageBusy
                                               : (result < 0 ? result : kRecFileExists);
        }
        // For an automatic name, only a busy lock or an existing file moves on; other lock errors
        // end the loop.
        if (result != kRecOk && result != kRecExclusiveHeld) {
            return result;
        }
        name = CopyName(name, copy);
    }
}

int32_t CImageFileRecorder::GetSupportedMediaTypes(std::vector<int32_t>* types)
{
    *types = {medium.mediaType};
    return kRecOk;
}

int32_t CImageFileRecorder::GetCurrentMediaType(int32_t* mediaType)
{
    *mediaType = discMissing ? kMediaUnknown : medium.mediaType;
    return kRecOk;
}

int32_t CImageFileRecorder::GetFreeSectors(int64_t* sectors)
{
    *sectors = discMissing ? 0 : medium.capacitySectors;
    return kRecOk;
}

int CImageFileRecorder::KBpsOf(int multiple) const
{
    if (IsCdMedia(medium.mediaType)) {
        // Rounded to the nearest whole number: multiple 4 gives (7056 + 5) / 10 = 706, and
        // multiple 48 gives 8467.
        return (1764 * multiple + 5) / 10;
    }
    if (medium.mediaType == kMediaBdR) {
        return 4496 * multiple;
    }
    // Every other medium in the table, the DVD+R types: multiple 16 gives 22160.
    return 1385 * multiple;
}

int32_t CImageFileRecorder::GetWriteSpeeds(std::vector<int32_t>* speeds)
{
    speeds->clear();
    if (discMissing) {
        return kRecOk;
    }
    // Kept in the table's ascending order, so the last entry is the fastest; an absent disc lists
    // nothing.
    for (int multiple : medium.speedMultiples) {
        speeds->push_back(SectorsPerSecondFromKBps(KBpsOf(multiple), medium.mediaType));
    }
    return kRecOk;
}

int32_t CImageFileRecorder::SetWriteSpeed(int32_t sectorsPerSecond)
{
    // Zero is accepted, and WriteStream treats it as the top speed.
    if (sectorsPerSecond < 0) {
        return kRecBadSpeed;
    }
    speed = sectorsPerSecond;
    return kRecOk;
}

int32_t CImageFileRecorder::ChooseTarget(std::string* folder, std::string* name) const
{
    if (!path.empty()) {
        // "/a.iso" gives folder "/", "a.iso" gives ".", and a trailing slash leaves an empty name,
        // which fails.
        size_t slash = path.rfind('/');
        *folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        *name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        if (name->empty()) {
            return kRecFileCreate;
        }
        if (Exists(path)) {
            return kRecFileExists;
        }
        // For an explicit path the folder must already exist; only the automatic folder is
        // created.
        return IsFolder(*folder) ? kRecOk : kRecFileCreate;
    }
    *folder = destination->GetFolder();
    // mkdir makes only the last component, with 0755, so a missing parent folder fails with
    // kRecFileCreate.
    if (!IsFolder(*folder) && mkdir(folder->c_str(), 0755) != 0) {
        return kRecFileCreate;
    }
    std::string label = destination->GetLabel();
    // A slash in the label would point into a subfolder, so "A/B" becomes "A_B.iso".
    for (char& c : label) {
        if (c == '/') {
            c = '_';
        }
    }
    *name = label + ".iso";
    // First free name: "A_B.iso", then "A_B (2).iso", and so on. LockTarget and the commit check
    // again, since another write may take the name in between.
    for (int copy = 2; Exists(*folder + "/" + *name); ++copy) {
        *name = label + " (" + std::to_string(copy) + ").iso";
    }
    return kRecOk;
}

int32_t CImageFileRecorder::WritePaced(const std::string& file, const WriteOptions& options,
                                       IRecordingStream& stream, IWriteProgressSink& sink,
                                       const std::atomic<bool>& cancel)
{
    CLibburnService& service = CLibburnService::Instance();
    LibburnDrive* drive = nullptr;
    // The partial file itself is the pseudo-drive; WriteStream has already created it.
    int32_t result = service.Grab("stdio:" + file, &drive);
    if (result < 0) {
        return result;
    }
    LibburnWriteJob job;
    job.drive = drive;
    job.options = options;
    job.capacitySectors = medium.capacitySectors;
    // Reached only with a nonzero speed below the top step; a speed under the slowest step is
    // raised to it before being converted back to kB/s.
    const int32_t slowestSpeed =
        SectorsPerSecondFromKBps(KBpsOf(medium.speedMultiples.front()), medium.mediaType);
    job.speedKBps = KBpsFromSectorsPerSecond(std::max(speed, slowestSpeed), medium.mediaType);
    result = LibburnWrite(job, stream, sink, cancel);
    // Released without eject after success and failure alike; the write's result is returned
    // unchanged.
    service.Release(drive, false);
    return result;
}

int32_t CImageFileRecorder::WriteStream(const WriteOptions& options, IRecordingStream& stream,
                                        IWriteProgressSink& sink, const std::atomic<bool>& cancel)
{
    if (discMissing) {
        return kRecNoMedia;
    }
    uint64_t size = stream.GetSize();
    if (size == 0) {
        return kRecStreamEmpty;
    }
    // Rounded up to whole 2048-byte sectors: 5000 bytes gives 6144, three sectors, and this figure
    // is checked against both capacity and free space.
    uint64_t padded = (size + 2047) / 2048 * 2048;
    if (padded / 2048 > static_cast<uint64_t>(medium.capacitySectors)) {
        return kRecImageTooLarge;
    }

    std::string folder;
    std::string name;
    // ChooseTarget's name is only a first guess; LockTarget may change an automatic one.
    int32_t result = ChooseTarget(&folder, &name);
    if (result >= 0) {
        result = LockTarget(folder, name);
    }
    if (result < 0) {
        return result;
    }
    // Declared only after a successful lock, so the returns above never release a lock that was
    // not taken.
    const SUnlock unlock{lock};
    struct statvfs space;
    // When statvfs itself fails, the space check is skipped and the write goes ahead.
    if (statvfs(folder.c_str(), &space) == 0 &&
        static_cast<uint64_t>(space.f_bavail) * space.f_frsize < padded) {
        return kRecHostSpaceLow;
    }

    // The top step in sectors per second; a speed of 0, or at least this value, picks the direct
    // writer, and anything lower goes to WritePaced.
    const int fastest = medium.speedMultiples.back();
    const int32_t fastestSpeed = SectorsPerSecondFromKBps(KBpsOf(fastest), medium.mediaType);
    // The top speed is the medium's "as fast as it goes": the file is written directly. Slower
    // ones pace like a drive, through libburn.
    const bool direct = speed == 0 || speed >= fastestSpeed;

    // Written under a hidden name and renamed when complete: a cancelled, failed or crashed
    // write never leaves a file that looks like a finished image.
    // Made with 0666 and the umask, as any new document; never through a link.
    std::string partial;
    int fd = -1;
    std::random_device random;
    // A random suffix keeps clear of other writes' partial files. O_EXCL and O_NOFOLLOW refuse an
    // existing file or link; up to 100 names are tried, and any error other than EEXIST stops at
    // once.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        partial = folder + "/." + name + ".partial-" + std::to_string(random());
        // Read-write for the direct writer; write-only for the paced path, which closes the
        // descriptor at once.
        fd = open(partial.c_str(),
                  (direct ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return kRecFileCreate;
    }
    const CTempCleanup cleanup(partial);

    if (direct) {
        result = CDirectImageWriter().Write(fd, options, stream, sink, cancel);
        // A failed close counts only if the write itself succeeded, so the first error is the one
        // returned.
        if (close(fd) != 0 && result >= 0) {
            result = kRecFileCreate;
        }
    } else {
        // libburn reopens the file by its path, so this descriptor is not used.
        close(fd);
        result = WritePaced(partial, options, stream, sink, cancel);
        // libburn pads the last sector; the file is to be the image itself, byte for byte.
        if (result >= 0 && truncate(partial.c_str(), static_cast<off_t>(size)) != 0) {
            result = kRecFileCreate;
        }
    }
    // Any write failure removes the partial file before returning.
    if (result < 0) {
        unlink(partial.c_str());
        return result;
    }
    std::string target = folder + "/" + name;
    // If an explicit path was taken meanwhile, the result is kRecFileExists; an automatic name
    // moves through CopyName copies 2, 3, and so on until one is free, and any other error is
    // kRecFileCreate.
    for (int copy = 2;; ++copy) {
        int error = CommitNoReplace(partial, target);
        if (error == 0) {
            break;
        }
        if (error != EEXIST || !path.empty()) {
            unlink(partial.c_str());
            return error == EEXIST ? kRecFileExists : kRecFileCreate;
        }
        target = folder + "/" + CopyName(name, copy);
    }
    // Stored on the recorder and, when there is one, on the shared destination.
    lastImagePath = target;
    if (destination) {
        destination->SetLastImagePath(target);
    }
    return kRecOk;
}
