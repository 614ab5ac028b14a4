/*
 * Converts between drive profiles, media types and speeds. MediaTypeFromProfile maps an MMC
 * profile to one of our media codes. The speed helpers turn kB/s figures into sectors per second
 * and back, using 2352-byte frames for CD media and 2048-byte sectors otherwise.
 * KBpsForListedSpeed picks the drive-listed speed that meets a requested rate.
 */
#include "platform/recording/Recorder.h"

#include "platform/recording/MmcProfile.h"

int32_t MediaTypeFromProfile(int profile)
{
    switch (profile) {
    case kProfileCdRom:
        return kMediaCdRom;
    case kProfileCdR:
        return kMediaCdR;
    case kProfileCdRw:
        return kMediaCdRw;
    case kProfileDvdRom:
        return kMediaDvdRom;
    case kProfileDvdRam:
        return kMediaDvdRam;
    case kProfileDvdPlusR:
        return kMediaDvdPlusR;
    case kProfileDvdPlusRw:
        return kMediaDvdPlusRw;
    case kProfileDvdPlusRDualLayer:
        return kMediaDvdPlusRDualLayer;
    case kProfileDvdDashRSequential:
        return kMediaDvdDashR;
    case kProfileDvdDashRwRestricted:
    case kProfileDvdDashRwSequential:
        return kMediaDvdDashRw;
    case kProfileDvdDashRDualLayerSequential:
    case kProfileDvdDashRDualLayerJump:
        return kMediaDvdDashRDualLayer;
    case kProfileNonRemovableDisk:
    case kProfileRemovableDisk:
    case kProfileMoErasable:
    case kProfileOpticalWriteOnce:
    case kProfileAsMo:
        return kMediaDisk;
    case kProfileDvdPlusRwDualLayer:
        return kMediaDvdPlusRwDualLayer;
    case kProfileHdDvdRom:
        return kMediaHdDvdRom;
    case kProfileHdDvdR:
        return kMediaHdDvdR;
    case kProfileHdDvdRam:
        return kMediaHdDvdRam;
    case kProfileBdRom:
        return kMediaBdRom;
    case kProfileBdRSequential:
    case kProfileBdRRandom:
        return kMediaBdR;
    case kProfileBdRe:
        return kMediaBdRe;
    default:
        // Any profile without a case, kProfileNone included, maps to kMediaUnknown.
        return kMediaUnknown;
    }
}

bool IsCdMedia(int32_t mediaType)
{
    // Relies on the CD media codes lying contiguously from kMediaFirstCd to kMediaLastCd.
    return mediaType >= kMediaFirstCd && mediaType <= kMediaLastCd;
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
    // Rounds up, so converting back never falls below the asked rate: 10 DVD sectors/s is 20480
    // bytes, which gives 21 kB/s, and 21 kB/s converts back to 10.
    return static_cast<int>((bytes + 999) / 1000);
}

int KBpsForListedSpeed(int32_t sectorsPerSecond, const std::vector<int>& listedKBps,
                       int32_t mediaType)
{
    if (sectorsPerSecond <= 0) {
        return 0;
    }
    if (listedKBps.empty()) {
        return KBpsFromSectorsPerSecond(sectorsPerSecond, mediaType);
    }
    int chosen = 0;
    for (int kBps : listedKBps) {
        // Keeps the slowest listed speed that still reaches the request. For DVD, with 4155 and
        // 5540 listed and 2500 sectors/s asked: 4155 gives 2028, which is too slow, and 5540 gives
        // 2705, so 5540 is chosen. When no listed speed reaches the request, the result is 0,
        // which a job takes as fastest.
        if (SectorsPerSecondFromKBps(kBps, mediaType) >= sectorsPerSecond &&
            (chosen == 0 || kBps < chosen)) {
            chosen = kBps;
        }
    }
    return chosen;
}
