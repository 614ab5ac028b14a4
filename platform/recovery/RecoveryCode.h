#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Recovery data for a disc image: a Reed-Solomon erasure code over the image's 2048-byte
// sectors, stored as one contiguous run of sectors (a regular file of the disc) together with a
// CRC32C of every sector, so damaged sectors are found and rebuilt. The layout is in
// RecoveryLayout.h and in the manual.

inline constexpr uint32_t kRecoverySectorBytes = 2048;
inline constexpr int kDefaultRecoveryPercent = 10;
inline constexpr int kMinRecoveryPercent = 1;
inline constexpr int kMaxRecoveryPercent = 50;

// Sectors of the recovery file that protects `protectedSectors` sectors at `percent` (1..50) of
// the whole image (protected + recovery): monotone non-decreasing in protectedSectors; 0 for 0.
uint64_t RecoverySectors(uint64_t protectedSectors, int percent);
// The most protected sectors such that they and their recovery file fit in `totalSectors`.
uint64_t ProtectedSectorsFitting(uint64_t totalSectors, int percent);

class CParityAccumulator;
class CScatteredParity;

// Builds the recovery file of one image while the image streams. The image has `imageSectors`
// sectors in all; the recovery file is one contiguous run of sectors starting at
// `recoveryStart` of length RecoverySectors(imageSectors - recoverySectors, percent); every other
// sector of the image is protected. Parameters that do not fit make every call fail. `version`
// is the file format (RecoveryLayout.h); older ones are for comparing and checking readers.
class CRecoveryEncoder
{
public:
    CRecoveryEncoder(uint64_t imageSectors, uint64_t recoveryStart, int percent,
                     uint32_t version = 0);
    ~CRecoveryEncoder();
    CRecoveryEncoder(const CRecoveryEncoder&) = delete;
    CRecoveryEncoder& operator=(const CRecoveryEncoder&) = delete;

    uint64_t RecoveryBytes() const; // == recovery sectors * 2048
    // Protected sectors, any order, each exactly once, whole sectors; `firstSector` is the image
    // sector number of data[0]. Sectors inside the recovery run are refused (error).
    int32_t AddSectors(uint64_t firstSector, const uint8_t* data, size_t sectorCount);
    // After every protected sector was added: fills the recovery file's bytes at `offset`
    // (reads in order, any block size). Fails (negative) when a protected sector is missing.
    int32_t ReadAt(uint64_t offset, uint8_t* buffer, uint32_t bytes);
    // Why the last call failed.
    const std::string& GetError() const { return error; }

private:
    bool Finish();

    std::unique_ptr<CParityAccumulator> parity;
    std::unique_ptr<CScatteredParity> layerB; // null when the share keeps layer A alone
    std::vector<uint32_t> crcs;               // every image sector's, as the table lists them
    std::vector<uint8_t> added;               // one flag per protected sector
    uint64_t addedCount = 0;
    std::vector<uint8_t> header; // one sector
    std::vector<uint8_t> table;  // all table sectors
    bool finished = false;
    std::string error;
};

// Writes the recovery data into a finished image file in place: the recovery run must already be
// there (the file system lists Disk_NN.recovery at that extent). Used by back ends that make the
// image with an external tool. Returns 0 or a negative code with `error` set.
int32_t FillRecoveryInImage(const std::string& imagePath, uint64_t recoveryStart, int percent,
                            std::string& error);
