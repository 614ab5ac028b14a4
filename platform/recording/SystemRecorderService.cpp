#include "platform/recording/SystemRecorderService.h"

#include "platform/recording/LibburnRecorder.h"
#include "platform/recording/LibburnService.h"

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
        for (const ScannedDrive& drive : drives)
            ids->push_back(drive.address);
    }
    for (const ImageMedium& medium : ImageMedia())
        ids->push_back(std::string("image:") + medium.typeName);
    return kRecOk;
}

int32_t CSystemRecorderService::OpenRecorder(const std::string& id,
                                             std::unique_ptr<IRecorder>* recorder)
{
    recorder->reset();
    if (id.rfind("image:", 0) == 0) {
        std::string rest = id.substr(6);
        size_t colon = rest.find(':');
        const ImageMedium* medium = FindImageMedium(rest.substr(0, colon));
        if (!medium)
            return kRecUnknownRecorder;
        std::string path = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (colon != std::string::npos && path.empty())
            return kRecUnknownRecorder;
        *recorder = std::make_unique<CImageFileRecorder>(*medium, path, destination);
        return kRecOk;
    }
    std::vector<ScannedDrive> drives;
    int32_t result = CLibburnService::Instance().ScanDrives(&drives);
    if (result < 0)
        return result;
    for (ScannedDrive& drive : drives) {
        if (drive.address == id) {
            *recorder = std::make_unique<CLibburnRecorder>(std::move(drive));
            return kRecOk;
        }
    }
    return kRecUnknownRecorder;
}

CSystemRecorderService& SystemRecorderService()
{
    static CSystemRecorderService service;
    return service;
}
