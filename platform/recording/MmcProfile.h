/*
 * Names the MMC current-profile numbers a drive reports, and decides which of them are
 * overwritable. Recorder.cpp maps these constants to media types, and the write start uses
 * IsOverwritableProfile to begin at byte 0.
 */
#pragma once

// Profile numbers a drive reports for the inserted medium (MMC "current profile").
constexpr int kProfileNone = 0x00;
constexpr int kProfileNonRemovableDisk = 0x01;
constexpr int kProfileRemovableDisk = 0x02;
constexpr int kProfileMoErasable = 0x03;
constexpr int kProfileOpticalWriteOnce = 0x04;
constexpr int kProfileAsMo = 0x05;
constexpr int kProfileCdRom = 0x08;
constexpr int kProfileCdR = 0x09;
constexpr int kProfileCdRw = 0x0a;
constexpr int kProfileDvdRom = 0x10;
constexpr int kProfileDvdDashRSequential = 0x11;
constexpr int kProfileDvdRam = 0x12;
constexpr int kProfileDvdDashRwRestricted = 0x13;
constexpr int kProfileDvdDashRwSequential = 0x14;
constexpr int kProfileDvdDashRDualLayerSequential = 0x15;
constexpr int kProfileDvdDashRDualLayerJump = 0x16;
constexpr int kProfileDvdPlusRw = 0x1a;
constexpr int kProfileDvdPlusR = 0x1b;
constexpr int kProfileDvdPlusRwDualLayer = 0x2a;
constexpr int kProfileDvdPlusRDualLayer = 0x2b;
constexpr int kProfileBdRom = 0x40;
constexpr int kProfileBdRSequential = 0x41;
constexpr int kProfileBdRRandom = 0x42;
constexpr int kProfileBdRe = 0x43;
constexpr int kProfileHdDvdRom = 0x50;
constexpr int kProfileHdDvdR = 0x51;
constexpr int kProfileHdDvdRam = 0x52;

// Overwritable media take a new image from sector 0 whatever they hold.
inline bool IsOverwritableProfile(int profile)
{
    // Only these five profiles return true; sequential DVD-RW, BD-R and every CD profile return
    // false, so the write leaves their start byte unset.
    return profile == kProfileDvdRam || profile == kProfileDvdDashRwRestricted ||
           profile == kProfileDvdPlusRw || profile == kProfileDvdPlusRwDualLayer ||
           profile == kProfileBdRe;
}
