/*
 * Runs one burn on a thread of its own. BurnOrCancel takes a snapshot of the window's settings and
 * starts BurnThread. BurnThread opens the recorder and takes exclusive access. BurnOnRecorder then
 * checks disc and speed, has CreateMediaFileSystem build the image item by item, checks the image
 * against the free sectors, and writes it. Ends are reported through Done, which clears the
 * burning flag before it tells the host. A cancel sets both a locked flag, checked between steps,
 * and an atomic one polled by the image builder. Unreadable files are collected and named after a
 * clean write.
 */
#include "burner/job/CBurnJob.h"

#include "burner/device/CDiscFormatData.h"
#include "burner/device/CRecorderDevice.h"
#include "burner/job/CChecksumList.h"
#include "burner/job/CRecoveryFile.h"
#include "platform/common/TextFormat.h"
#include "platform/recording/ImageFileRecorder.h"
#include "platform/recording/SystemRecorderService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const kReadDiscFirstText =
    "Before pushing burn, you must: \n\n1: Insert a disc into the drive \n2: Press the [Read "
    "inserted disc] button \n3: Verify that the proper burn speed is selected.";

namespace {

constexpr const char* kClientName = "Korvex";
constexpr const char* kUserCanceled = "User Canceled!";

// The image's stream as the writer reads it; remembers which source failed a read.
class CImageStreamAdapter : public IRecordingStream
{
public:
    explicit CImageStreamAdapter(CFsiImageStream& imageStream) : stream(imageStream) {}
    uint64_t GetSize() const override { return stream.GetSize(); }
    int32_t Read(uint8_t* buffer, uint32_t bytes, uint32_t* bytesRead) override
    {
        return stream.Read(buffer, bytes, bytesRead);
    }

private:
    CFsiImageStream& stream;
};

bool IsFolder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Opens `path` and looks at what was opened; false when it cannot be opened. Non-blocking, so
// that a pipe does not wait for a writer.
bool LookAtOpened(const std::string& path, struct stat* info)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    const bool seen = fstat(fd, info) == 0;
    close(fd);
    return seen;
}

} // namespace

CBurnJob::CBurnJob(IBurnHost& burnHost, IRecorderService* service,
                   CImageDestination* imageDestination)
    : host(burnHost), recorderService(service), destination(imageDestination)
{
    // With neither a service nor a destination, the machine's service supplies the image
    // destination. A caller's service without a destination leaves it null, so no label or folder
    // is passed on.
    if (!destination && !recorderService) {
        destination = &SystemRecorderService().ImageDestination();
    }
    // The host serves as the unknown-code box while the job lives; the destructor removes it only
    // after the thread has ended.
    SetUnknownErrorCodeBox(&host);
}

std::string CBurnJob::LastImagePath() const
{
    return destination ? destination->GetLastImagePath() : std::string();
}

CBurnJob::~CBurnJob()
{
    // The cancel comes before the join, so a running build can stop at its next check instead of
    // being waited through.
    SetCancel(true);
    Join();
    SetUnknownErrorCodeBox(nullptr);
}

void CBurnJob::SetCancel(bool cancel)
{
    std::lock_guard<std::mutex> guard(cancelLock);
    cancelRequested = cancel;
    cancelFlag = cancel;
}

bool CBurnJob::IsCancelRequested() const
{
    std::lock_guard<std::mutex> guard(cancelLock);
    return cancelRequested;
}

void CBurnJob::Join()
{
    if (burnThread.joinable()) {
        burnThread.join();
    }
}

void CBurnJob::BurnOrCancel()
{
    // This check comes first, so a press while a burn runs but no disc has been read shows the
    // message and does not cancel.
    if (host.GetMediaFreeBytes() == 0) {
        host.ShowMessage(kReadDiscFirstText);
        return;
    }
    // A press while a burn runs, or while its thread has not returned, only asks for a cancel; the
    // thread reports the end itself.
    if (burning || threadRunning) {
        SetCancel(true);
        return;
    }
    // threadRunning is false here, so the join returns at once. It leaves burnThread unjoinable,
    // because assigning to a joinable std::thread terminates the program.
    Join(); // the last burn's thread has returned already
    SetCancel(false);
    burning = true;
    // The settings are taken before the thread starts, so the burn works from this snapshot and
    // not from the live window.
    SBurnSnapshot snapshot = host.TakeBurnSnapshot();
    if (destination) {
        destination->SetLabel(snapshot.volumeLabel);
        destination->SetFolder(imageFolder);
    }
    // This is set before the thread exists, so a second press right after this one already sees a
    // burn running.
    threadRunning = true;
    try {
        burnThread = std::thread([this, taken = std::move(snapshot)] {
            BurnThread(taken);
            // It is cleared only after BurnThread has reported, so IsThreadRunning can still be
            // true after OnBurnDone.
            threadRunning = false;
        });
    } catch (const std::system_error& error) {
        threadRunning = false;
        // Done clears burning, so the button can start a burn again after a failed start.
        Done(kRecFailed, std::string("Failed to start the burn: ") + error.what());
    }
}

void CBurnJob::Status(const std::string& text)
{
    host.OnBurnStatus(text);
}

void CBurnJob::Done(int32_t code, const std::string& text)
{
    burning = false;
    host.OnBurnDone(code, text);
}

void CBurnJob::BurnThread(const SBurnSnapshot& snapshot)
{
    // It is cleared for each burn, so GetLeftOut names only the last image's files.
    leftOut.clear();
    if (!snapshot.deviceSelected) {
        Done(0, "Error: No Device Selected");
        return;
    }
    if (!snapshot.deviceHasData) {
        Done(0, "Error: No Data for selected device");
        return;
    }
    if (IsCancelRequested()) {
        Done(0, kUserCanceled);
        return;
    }
    try {
        Status("Initializing Disc Recorder...");
        // The device and format live on this frame and are destroyed on every return, including a
        // caught allocation failure.
        CRecorderDevice device(recorderService);
        if (!device.Initialize(snapshot.deviceUniqueId)) {
            Done(device.GetLastResult(),
                 "Failed to initialize recorder - Unique ID:" + snapshot.deviceUniqueId);
            return;
        }
        // On a refusal, the current holder's name is read for the message.
        if (!device.AcquireExclusiveAccess(true, kClientName)) {
            const std::string owner = device.GetExclusiveAccessOwner();
            Done(device.GetLastResult(), "Failed: " + owner + " is exclusive owner");
            return;
        }
        CDiscFormatData format;
        if (!format.Initialize(&device, kClientName)) {
            // Access was taken above, so it is given back before the report.
            device.ReleaseExclusiveAccess();
            Done(format.GetLastResult(), format.GetErrorMessage());
            return;
        }
        BurnOnRecorder(snapshot, device, format);
    } catch (const std::bad_alloc&) {
        Done(kFsImageOutOfMemory, FormatImapiError("Failed", kFsImageOutOfMemory));
    }
}

void CBurnJob::BurnOnRecorder(const SBurnSnapshot& snapshot, CRecorderDevice& device,
                              CDiscFormatData& format)
{
    // Exclusive access ends before the report, so the next press finds the recorder free.
    auto finish = [&](int32_t code, const std::string& text) {
        device.ReleaseExclusiveAccess();
        Done(code, text);
    };
    CDataWriter* writer = format.GetInterface();
    // Zero free bytes from the format means there is no writable disc, and the user is told how to
    // detect one.
    if (format.GetFreeBytes() == 0) {
        finish(0, "Insert Disc to burn, Click Auto Detect, and verify burn speed (6X, etc) "
                  "matches media before clicking Burn button again.");
        return;
    }
    int32_t mediaType = 0;
    // A media type that cannot be read stays 0 and goes to the image defaults as such.
    if (writer->GetCurrentPhysicalMediaType(&mediaType) < 0) {
        mediaType = 0;
    }
    // A zero or negative speed means none was chosen.
    if (snapshot.writeSpeed <= 0) {
        finish(0, "Select a speed to burn the disk, and then press Burn again");
        return;
    }
    writer->SetWriteSpeed(snapshot.writeSpeed, false);

    std::unique_ptr<CFsiImageStream> stream;
    if (!CreateMediaFileSystem(snapshot, mediaType, &stream)) {
        // CreateMediaFileSystem has already reported, so only access is released here; finish
        // would report a second time.
        device.ReleaseExclusiveAccess();
        return;
    }
    // Whole sectors against free sectors: the free bytes the window shows count a sector as
    // a little less than 2048 bytes, which would refuse images that fit.
    int32_t freeSectors = 0;
    // A failed query or a negative count means no free sectors, so any non-empty image is refused.
    if (writer->GetFreeSectorsOnMedia(&freeSectors) < 0 || freeSectors < 0) {
        freeSectors = 0;
    }
    const uint64_t size = stream->GetSize();
    const uint64_t freeBytes = static_cast<uint64_t>(freeSectors) * kSectorBytes;
    // Sizes are rounded up to whole sectors. With 1000 free sectors (2,048,000 bytes), an image of
    // 2,048,001 bytes needs 1001 and is refused. A refusal implies size > freeBytes, so the
    // subtraction cannot wrap; here the excess is 1 byte, 0 KiB, shown as 0.00MB.
    if ((size + kSectorBytes - 1) / kSectorBytes > static_cast<uint64_t>(freeSectors)) {
        const uint64_t excessKiB = (size - freeBytes) / 1024;
        const double excess = static_cast<double>(excessKiB) / 1024;
        finish(-1, StrFormat("File System too large by %1.2fMB, remove some files", excess));
        return;
    }
    format.SetCloseMedia(snapshot.finalizeDisc);
    if (snapshot.verifyData) {
        // With verification off nothing is set, so the format keeps the level it started with.
        format.SetBurnVerification(2);
    }

    CImageStreamAdapter adapter(*stream);
    // The write runs on this thread. The stream's error text is read before the stream is freed,
    // because the result message needs it afterwards.
    format.Burn(&host, &adapter);
    const std::string streamError = stream->GetErrorText();
    stream.reset();
    if (snapshot.ejectWhenDone) {
        device.EjectMedia();
    }

    const int32_t code = format.GetLastResult();
    std::string text = format.GetErrorMessage();
    // A failed write gets the stream's reason appended. A successful one without a message names
    // the left-out files instead.
    if (code < 0 && !streamError.empty()) {
        text += " (" + streamError + ")";
    } else if (code >= 0 && text.empty() && !leftOut.empty()) {
        text = LeftOutText();
    }
    finish(code, text);
}

bool CBurnJob::CreateMediaFileSystem(const SBurnSnapshot& snapshot, int32_t mediaType,
                                     std::unique_ptr<CFsiImageStream>* stream)
{
    std::unique_ptr<CFileSystemImage> image;
    try {
        image = std::make_unique<CFileSystemImage>();
    } catch (const std::bad_alloc&) {
        Done(kFsImageOutOfMemory, "Failed to create IFileSystemImage Interface");
        return false;
    }
    Status("Creating File System...");
    image->ChooseImageDefaultsForMediaType(mediaType);
    // The chosen file systems are OR-ed into one mask; when none is chosen, UDF alone is used.
    int32_t fileSystems = (snapshot.useIso ? kFsiFileSystemIso9660 : 0) |
                          (snapshot.useJoliet ? kFsiFileSystemJoliet : 0) |
                          (snapshot.useUdf ? kFsiFileSystemUdf : 0);
    image->SetFileSystemsToCreate(fileSystems != 0 ? fileSystems : kFsiFileSystemUdf);
    image->SetRockRidge(snapshot.useRockRidge);
    image->SetVolumeName(snapshot.volumeLabel);
    // The window's free bytes are turned back into blocks by dividing by kBytesPerFreeSector,
    // truncating any fraction.
    image->SetFreeMediaBlocks(
        static_cast<int64_t>(static_cast<double>(snapshot.mediaFreeBytes) / kBytesPerFreeSector));
    // The builder polls cancelFlag, so a cancel can stop a long AddTree partway; that add then
    // ends with kFsImageCancelled.
    image->SetCancelFlag(&cancelFlag);
    image->SetCreationTime(snapshot.volumeTime);

    int32_t last = kFsImageOk;
    std::string checksumList; // its place on the disc, when the list asks for one
    for (const std::shared_ptr<CBaseObject>& item : snapshot.items) {
        if (!item) {
            continue;
        }
        if (dynamic_cast<const CChecksumObject*>(item.get()) != nullptr) {
            // Made from all the other files, so it is added after them.
            checksumList = item->GetName();
            continue;
        }
        Status("Adding \"" + item->GetName() + "\" to file system...");
        AddItem(*image, *item, last);
        // A cancel or a reported failure ends the loop; nothing is reported again after it.
        if (last == kBurnCancelledMark) {
            break; // reported already
        }
        if (last < 0) {
            break;
        }
        // A cancel is checked only between items, so an item already added is not undone.
        if (IsCancelRequested()) {
            Done(0, kUserCanceled);
            last = kBurnCancelledMark;
            break;
        }
    }
    // The checksum list goes in after every file, so it can cover them all. Its folders are made
    // first, and it is added only while last is not negative.
    if (last >= 0 && !checksumList.empty() && CreateFolders(*image, checksumList, last)) {
        last = image->GetRoot()->AddGeneratedFile(checksumList, std::make_shared<CChecksumList>());
        if (last < 0) {
            Done(last, FormatImapiError("Failed adding file " + checksumList, last));
        }
    }
    if (last >= 0 && snapshot.recoveryPercent > 0) {
        // Last of all: it is made from every other sector, the checksum list's included.
        const std::string name = RecoveryFileName(snapshot.volumeLabel);
        last = image->GetRoot()->AddTrailingFile(
            name, std::make_shared<CRecoveryFile>(snapshot.recoveryPercent));
        if (last < 0) {
            Done(last, FormatImapiError("Failed adding file " + name, last));
        }
    }
    // The builder's skipped items are collected even when the build failed, so GetLeftOut shows
    // them after either end.
    for (const std::string& skipped : image->GetSkippedItems()) {
        leftOut.push_back(skipped);
    }
    if (last < 0) {
        return false;
    }
    const int32_t code = image->CreateResultImage(stream);
    if (code < 0) {
        Done(code, FormatImapiError("Failed IFileSystemImage->CreateResultImage!", code));
        return false;
    }
    return true;
}

void CBurnJob::AddItem(CFileSystemImage& image, CBaseObject& item, int32_t& last)
{
    // CFileObject is tested first. A CChecksumObject never arrives here, and any other type adds
    // nothing and leaves last unchanged.
    if (auto* file = dynamic_cast<CFileObject*>(&item)) {
        AddFileItem(image, *file, last);
    } else if (auto* folder = dynamic_cast<CDirObject*>(&item)) {
        // A folder item is added from its source path; its disc name is used only in a failure
        // message.
        AddTreeResult(image.GetRoot()->AddTree(folder->GetPath(), true), folder->GetName(), last);
    } else if (dynamic_cast<CEmptyFolderObject*>(&item) != nullptr) {
        const std::string name = item.GetName();
        if (!CreateFolders(image, name, last)) {
            return;
        }
        last = image.GetRoot()->AddDirectory(name);
        // An existing folder of that name counts as success, so a repeated line, or one already
        // made by an earlier item, is no failure.
        if (last == kFsImageNameExists) {
            last = kFsImageOk;
        }
        if (last < 0) {
            Done(last, FormatImapiError("Failed adding (fs) " + name, last));
        }
    }
}

void CBurnJob::AddTreeResult(int32_t code, const std::string& name, int32_t& last)
{
    // A cancelled tree is reported as a user cancel with code 0 and sets the mark, so the item
    // loop stops without a second report.
    if (code == kFsImageCancelled) {
        Done(0, kUserCanceled);
        last = kBurnCancelledMark;
        return;
    }
    last = code;
    if (code < 0) {
        Done(code, FormatImapiError("IFsiDirectoryItem->AddTree " + name, code));
    }
}

bool CBurnJob::CreateFolders(CFileSystemImage& image, const std::string& name, int32_t& last)
{
    // The search starts at 1 so a leading '/' is skipped. For "a/b/c.txt" it adds "a" and then
    // "a/b", leaving the last part to the caller. A name with no '/' after its first character
    // adds nothing and returns true.
    for (size_t slash = name.find('/', 1); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
        const int32_t code = image.GetRoot()->AddDirectory(name.substr(0, slash));
        // last keeps the final folder's code, which may be kFsImageNameExists.
        last = code;
        if (code != kFsImageOk && code != kFsImageNameExists) {
            Done(code, FormatImapiError("Failed adding (fs) " + name, code));
            return false;
        }
    }
    return true;
}

void CBurnJob::AddFileItem(CFileSystemImage& image, CFileObject& file, int32_t& last)
{
    const std::string name = file.GetName();
    // One open shows that the file can be read now and gives its length and times; the image
    // opens it again while it is written, so that a long list does not hold one descriptor per
    // file, and checks it against what was seen here.
    struct stat info = {};
    const bool opened = LookAtOpened(file.sourcePath, &info);
    // A folder that cannot be opened goes on, so that its failure is named.
    if (opened ? S_ISDIR(info.st_mode) : IsFolder(file.sourcePath)) {
        AddFolderLine(image, file, last);
        return;
    }
    // Anything that is not a regular file (a device, pipe or socket), or that could not be opened,
    // is listed as left out; the burn goes on and last is unchanged.
    if (!opened || !S_ISREG(info.st_mode)) {
        leftOut.push_back(file.sourcePath);
        return;
    }
    CreateFolders(image, name, last);
    last = image.GetRoot()->AddLocalFile(name, file.sourcePath, info);
    if (last < 0) {
        Done(last, FormatImapiError("Failed adding file " + name, last));
    }
}

void CBurnJob::AddFolderLine(CFileSystemImage& image, const CFileObject& file, int32_t& last)
{
    // A list line whose source is a folder stands for that folder and what it holds.
    const std::string name = file.GetName();
    if (!CreateFolders(image, name, last)) {
        return;
    }
    int32_t code = image.GetRoot()->AddDirectory(name);
    if (code == kFsImageNameExists) {
        code = kFsImageOk;
    }
    std::unique_ptr<CFsiDirectoryItem> folder;
    // Each step runs only while the previous one gave kFsImageOk, so the first failing code is the
    // one that reaches AddTreeResult.
    if (code == kFsImageOk) {
        code = image.GetRoot()->OpenDirectory(name, &folder);
    }
    if (code == kFsImageOk) {
        code = folder->AddTree(file.sourcePath, false);
    }
    AddTreeResult(code, name, last);
}

std::string CBurnJob::LeftOutText() const
{
    // For two skipped files the text reads "Burn completed, but 2 file(s) could not be read and
    // were left out:", followed by one path per line.
    std::string text = StrFormat("Burn completed, but %zu file(s) could not be read and were "
                                 "left out:",
                                 leftOut.size());
    for (const std::string& path : leftOut) {
        text += "\n" + path;
    }
    return text;
}
