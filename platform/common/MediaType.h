#pragma once

#include <cstdint>

// Physical media types, one numbering for the recorders, the image builder and the burner's
// media-type names and base speeds.
enum MediaType : int32_t
{
    kMediaUnknown = 0,
    kMediaCdRom = 1,
    kMediaCdR = 2,
    kMediaCdRw = 3,
    kMediaDvdRom = 4,
    kMediaDvdRam = 5,
    kMediaDvdPlusR = 6,
    kMediaDvdPlusRw = 7,
    kMediaDvdPlusRDualLayer = 8,
    kMediaDvdDashR = 9,
    kMediaDvdDashRw = 10,
    kMediaDvdDashRDualLayer = 11,
    kMediaDisk = 12,
    kMediaDvdPlusRwDualLayer = 13,
    kMediaHdDvdRom = 14,
    kMediaHdDvdR = 15,
    kMediaHdDvdRam = 16,
    kMediaBdRom = 17,
    kMediaBdR = 18,
    kMediaBdRe = 19,
    // Not a drive's type: the image builder's defaults for a BD-R DL image file.
    kMediaBdRDualLayer = 20,
};

// The families as ranges of the numbering: CD, DVD (with the disk and DVD+RW DL types),
// HD DVD and BD.
constexpr int32_t kMediaFirstCd = kMediaCdRom;
constexpr int32_t kMediaLastCd = kMediaCdRw;
constexpr int32_t kMediaFirstDvd = kMediaDvdRom;
constexpr int32_t kMediaLastDvd = kMediaDvdPlusRwDualLayer;
constexpr int32_t kMediaFirstHdDvd = kMediaHdDvdRom;
constexpr int32_t kMediaLastHdDvd = kMediaHdDvdRam;
constexpr int32_t kMediaFirstBd = kMediaBdRom;
constexpr int32_t kMediaLastBd = kMediaBdRe;
