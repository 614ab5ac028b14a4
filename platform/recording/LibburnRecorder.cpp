/*
 * Drives one real burner through the shared CLibburnService. The recorder keeps the scan record, a
 * CExclusiveLock keyed by the drive address and, while access is held, the grabbed drive.
 * AcquireExclusiveAccess takes the lock before grabbing, and ReleaseExclusiveAccess undoes both.
 * Every query and the write go through WithDrive, which uses the held drive or grabs one just for
 * the call. Speeds are kept in sectors per second and turned back into libburn's kB/s only when a
 * write starts.
 */
#include "platform/recording/LibburnRecorder.h"

#include "platform/recording/LibburnWriteRun.h"
#include "platform/recording/MmcProfile.h"

#include <algorithm>

namespace {

// Profiles libburn writes.
bool IsWritableProfile(int profile)
{
    // Only these profiles count for GetSupportedMediaTypes; any other profile a drive reports is
    // left out.
    switch (profile) {
    case kProfileCdR:
    case kProfileCdRw:
    case kProfileDvdDashRSequential:
    case kProfileDvdRam:
    case kProfileDvdDashRwRestricted:
    case kProfileDvdDashRwSequential:
    case kProfileDvdDashRDualLayerSequential:
    case kProfileDvdPlusRw:
    case kProfileDvdPlusR:
    case kProfileDvdPlusRDualLayer:
    case kProfileBdRSequential:
    case kProfileBdRe:
        return true;
    default:
        return false;
    }
}

std::string Trimmed(const std::string& text)
{
    // Only spaces are stripped, not tabs: "  DRW  " gives "DRW", and a string of only spaces gives
    // an empty string.
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

CLibburnRecorder::CLibburnRecorder(ScannedDrive scan) : scanned(std::move(scan)) {}

CLibburnRecorder::~CLibburnRecorder()
{
    // Frees the drive and the lock if they are still held; ReleaseExclusiveAccess also works when
    // nothing is held.
    ReleaseExclusiveAccess();
}

int32_t CLibburnRecorder::GetVolumePathNames(std::vector<std::string>* paths)
{
    *paths = {scanned.address};
    // The scanned address comes first, followed by any /dev links found during the scan.
    paths->insert(paths->end(), scanned.links.begin(), scanned.links.end());
    return kRecOk;
}

std::string CLibburnRecorder::GetProductId() const
{
    return Trimmed(scanned.product);
}

int32_t CLibburnRecorder::AcquireExclusiveAccess(bool, const std::string& clientName)
{
    // A second acquire while the drive is held does nothing; the force flag is not used.
    if (drive) {
        return kRecOk;
    }
    int32_t result = lock.Acquire(scanned.address, clientName);
    if (result < 0) {
        return result;
    }
    result = CLibburnService::Instance().Grab(scanned.address, &drive);
    if (result < 0) {
        // If the grab fails, the lock is dropped too, so the failure leaves neither held.
        lock.Release();
    }
    return result;
}

int32_t CLibburnRecorder::ReleaseExclusiveAccess()
{
    if (drive) {
        CLibburnService::Instance().Release(drive, false);
        drive = nullptr;
    }
    // Released after the drive, whether or not a drive was held.
    lock.Release();
    return kRecOk;
}

int32_t CLibburnRecorder::GetExclusiveAccessOwner(std::string* owner)
{
    return CExclusiveLock::QueryOwner(scanned.address, owner);
}

int32_t CLibburnRecorder::EjectMedia()
{
    CLibburnService& service = CLibburnService::Instance();
    if (drive) {
        // Releasing with eject is libburn's only way to open the tray; grab again so exclusive
        // access lasts until it is released.
        service.Release(drive, true);
        drive = nullptr;
        service.Grab(scanned.address, &drive);
        return kRecOk;
    }
    // Without held access, the drive is grabbed only for the eject.
    LibburnDrive* once = nullptr;
    int32_t result = service.Grab(scanned.address, &once);
    if (result < 0) {
        return result;
    }
    service.Release(once, true);
    return kRecOk;
}

int32_t CLibburnRecorder::GetSupportedMediaTypes(std::vector<int32_t>* types)
{
    types->clear();
    for (int profile : scanned.profiles) {
        // Several writable profiles may give the same media type; each type is listed once, in
        // order of first appearance.
        int32_t type = MediaTypeFromProfile(profile);
        if (IsWritableProfile(profile) &&
            std::find(types->begin(), types->end(), type) == types->end()) {
            types->push_back(type);
        }
    }
    return kRecOk;
}

int32_t CLibburnRecorder::WithDrive(const std::function<int32_t(LibburnDrive*)>& work)
{
    // With access held, the work runs on that drive, and the drive stays grabbed afterwards.
    if (drive) {
        return work(drive);
    }
    CLibburnService& service = CLibburnService::Instance();
    LibburnDrive* once = nullptr;
    int32_t result = service.Grab(scanned.address, &once);
    if (result < 0) {
        return result;
    }
    // The one-off grab is released without eject, whatever the work returns.
    result = work(once);
    service.Release(once, false);
    return result;
}

int32_t CLibburnRecorder::GetCurrentMediaType(int32_t* mediaType)
{
    *mediaType = kMediaUnknown;
    // The media type stays kMediaUnknown when the drive cannot be grabbed.
    return WithDrive([&](LibburnDrive* grabbed) {
        int profile = 0;
        return CLibburnService::Instance().QueryMediaType(grabbed, mediaType, &profile);
    });
}

int32_t CLibburnRecorder::GetFreeSectors(int64_t* sectors)
{
    *sectors = 0;
    return WithDrive([&](LibburnDrive* grabbed) {
        return CLibburnService::Instance().QueryFreeSectors(grabbed, sectors);
    });
}

int32_t CLibburnRecorder::GetWriteSpeeds(std::vector<int32_t>* speeds)
{
    speeds->clear();
    return WithDrive([&](LibburnDrive* grabbed) {
        CLibburnService& service = CLibburnService::Instance();
        int32_t mediaType = kMediaUnknown;
        int profile = 0;
        // The media type is needed only to convert each kB/s figure; the result of this query is
        // not checked.
        service.QueryMediaType(grabbed, &mediaType, &profile);
        std::vector<int> kBps;
        int32_t result = service.QuerySpeedsKBps(grabbed, &kBps);
        for (int value : kBps) {
            speeds->push_back(SectorsPerSecondFromKBps(value, mediaType));
        }
        // Returns the speed query's result; the converted speeds are kept either way.
        return result;
    });
}

int32_t CLibburnRecorder::SetWriteSpeed(int32_t sectorsPerSecond)
{
    if (sectorsPerSecond < 0) {
        return kRecBadSpeed;
    }
    speed = sectorsPerSecond;
    return kRecOk;
}

int32_t CLibburnRecorder::WriteStream(const WriteOptions& options, IRecordingStream& stream,
                                      IWriteProgressSink& sink, const std::atomic<bool>& cancel)
{
    return WithDrive([&](LibburnDrive* grabbed) {
        CLibburnService& service = CLibburnService::Instance();
        int32_t mediaType = kMediaUnknown;
        int profile = 0;
        service.QueryMediaType(grabbed, &mediaType, &profile);
        // Checked before writing: no recognised medium is kRecNoMedia, and a disc with no free
        // sectors, such as an appendable write-once one, is kRecMediaNotWritable.
        if (mediaType == kMediaUnknown) {
            return kRecNoMedia;
        }
        int64_t freeSectors = 0;
        service.QueryFreeSectors(grabbed, &freeSectors);
        if (freeSectors <= 0) {
            return kRecMediaNotWritable;
        }
        LibburnWriteJob job;
        job.drive = grabbed;
        job.options = options;
        // Converted back from sectors per second, a listed speed can come out a hair below
        // the drive's own figure; ask for the listed figure itself.
        std::vector<int> listed;
        // Speed 0 means fastest; the speed list is queried only for a nonzero speed.
        if (speed > 0) {
            service.QuerySpeedsKBps(grabbed, &listed);
        }
        job.speedKBps = KBpsForListedSpeed(speed, listed, mediaType);
        // The job's capacity is the disc's actual free space, not a fixed medium size.
        job.capacitySectors = freeSectors;
        return LibburnWrite(job, stream, sink, cancel);
    });
}
