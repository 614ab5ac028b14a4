/*
 * Lists and opens the machine's recorders. Drives come from the process-wide libburn service, and
 * image-file recorders from the table of emulated media. All image recorders share one destination
 * object. OpenRecorder recognises image ids by their "image:" prefix; anything else is looked up
 * as a drive, with a fallback for CD devices the scan did not list.
 */
#include "platform/recording/SystemRecorderService.h"

#include "platform/recording/LibburnRecorder.h"
#include "platform/recording/LibburnService.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

CSystemRecorderService::CSystemRecorderService()
    : destination(std::make_shared<CImageDestination>())
{
}

int32_t CSystemRecorderService::Start()
{
    return CLibburnService::Instance().Start();
}

int32_t CSystemRecorderService::GetRecorderIds(std::vector<std::string>* ids)
{
    ids->clear();
    std::vector<ScannedDrive> drives;
    // A failed scan leaves the image recorders: they need no hardware.
    if (CLibburnService::Instance().ScanDrives(&drives) >= 0) {
        for (const ScannedDrive& drive : drives) {
            ids->push_back(drive.address);
        }
    }
    // Image ids follow the drive addresses, and the listing always returns kRecOk.
    for (const ImageMedium& medium : ImageMedia()) {
        ids->push_back(std::string("image:") + medium.typeName);
    }
    return kRecOk;
}

int32_t CSystemRecorderService::OpenRecorder(const std::string& id,
                                             std::unique_ptr<IRecorder>* recorder)
{
    recorder->reset();
    // "image:DVD+R" gives an empty path and "image:DVD+R:/tmp/a.iso" the path "/tmp/a.iso". Only
    // the first colon splits, so a path may hold more colons. "image:DVD+R:" is refused.
    if (id.rfind("image:", 0) == 0) {
        std::string rest = id.substr(6);
        size_t colon = rest.find(':');
        const ImageMedium* medium = FindImageMedium(rest.substr(0, colon));
        if (!medium) {
            return kRecUnknownRecorder;
        }
        std::string path = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (colon != std::string::npos && path.empty()) {
            return kRecUnknownRecorder;
        }
        *recorder = std::make_unique<CImageFileRecorder>(*medium, path, destination);
        return kRecOk;
    }
    ScannedDrive drive;
    int32_t result = CLibburnService::Instance().FindDrive(id, &drive);
    if (result == kRecUnknownRecorder) {
        // A drive that another program holds open may be missing from the scan; it is still a
        // recorder, and reserving it will say that it is busy.
        struct stat info;
        constexpr unsigned kScsiCdMajor = 11; // /dev/sr*
        // Accepted only when the id names an existing block device of that major number. The drive
        // then carries just its address.
        if (stat(id.c_str(), &info) != 0 || !S_ISBLK(info.st_mode) ||
            major(info.st_rdev) != kScsiCdMajor) {
            return kRecUnknownRecorder;
        }
        drive = ScannedDrive{};
        drive.address = id;
        result = kRecOk;
    }
    if (result < 0) {
        return result;
    }
    *recorder = std::make_unique<CLibburnRecorder>(std::move(drive));
    return kRecOk;
}

CSystemRecorderService& SystemRecorderService()
{
    // Built on the first call; C++ makes that first initialisation thread-safe.
    static CSystemRecorderService service;
    return service;
}
