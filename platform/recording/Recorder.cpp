#include "platform/recording/Recorder.h"

int32_t MediaTypeFromProfile(int profile)
{
    switch (profile) {
    case 0x08:
        return kMediaCdRom;
    case 0x09:
        return kMediaCdR;
    case 0x0a:
        return kMediaCdRw;
    case 0x10:
        return kMediaDvdRom;
    case 0x12:
        return kMediaDvdRam;
    case 0x1b:
        return kMediaDvdPlusR;
    case 0x1a:
        return kMediaDvdPlusRw;
    case 0x2b:
        return kMediaDvdPlusRDualLayer;
    case 0x11:
        return kMediaDvdDashR;
    case 0x13:
    case 0x14:
        return kMediaDvdDashRw;
    case 0x15:
    case 0x16:
        return kMediaDvdDashRDualLayer;
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
        return kMediaDisk;
    case 0x2a:
        return kMediaDvdPlusRwDualLayer;
    case 0x50:
        return kMediaHdDvdRom;
    case 0x51:
        return kMediaHdDvdR;
    case 0x52:
        return kMediaHdDvdRam;
    case 0x40:
        return kMediaBdRom;
    case 0x41:
    case 0x42:
        return kMediaBdR;
    case 0x43:
        return kMediaBdRe;
    default:
        return kMediaUnknown;
    }
}

bool IsCdMedia(int32_t mediaType)
{
    return mediaType >= kMediaCdRom && mediaType <= kMediaCdRw;
}

int32_t SectorsPerSecondFromKBps(int kBps, int32_t mediaType)
{
    // CD speeds count 2352-byte frames (75 per second at 1x); dividing them by 2048 would
    // list a 48x drive as 55x.
    int64_t bytes = static_cast<int64_t>(kBps) * 1000;
    return static_cast<int32_t>(bytes / (IsCdMedia(mediaType) ? 2352 : 2048));
}

int KBpsFromSectorsPerSecond(int32_t sectorsPerSecond, int32_t mediaType)
{
    int64_t bytes = static_cast<int64_t>(sectorsPerSecond) * (IsCdMedia(mediaType) ? 2352 : 2048);
    return static_cast<int>((bytes + 999) / 1000);
}

int KBpsForListedSpeed(int32_t sectorsPerSecond, const std::vector<int>& listedKBps,
                       int32_t mediaType)
{
    if (sectorsPerSecond <= 0)
        return 0;
    if (listedKBps.empty())
        return KBpsFromSectorsPerSecond(sectorsPerSecond, mediaType);
    int chosen = 0;
    for (int kBps : listedKBps) {
        if (SectorsPerSecondFromKBps(kBps, mediaType) >= sectorsPerSecond &&
            (chosen == 0 || kBps < chosen))
            chosen = kBps;
    }
    return chosen;
}
