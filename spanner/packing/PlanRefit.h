#pragma once

#include "spanner/archive/SetFiles.h"
#include "spanner/mastering/BackEnds.h"
#include "spanner/model/DiskPlan.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A plan is packed for one back end and format; written through another, its disks take other
// sizes. These measure them again as the other one writes them.

struct SDiskOverSize
{
    size_t index = 0;
    int64_t size = 0; // the disk's image as the other format writes it
};

// Measures disks `indexes` of `plan` as `format` writes them, with the note and, with
// checksums, the set index and the checksum list, and with `recoveryPercent` their recovery
// file; fills `over` with those larger than `diskSize`. False with a reason when a disk cannot
// be measured.
bool FindDisksOverSize(const DiskPlan& plan, std::span<const size_t> indexes,
                       const SSetIdentity& identity, int64_t diskSize, DiskFormat format,
                       bool checksums, int recoveryPercent, const std::string& scriptFolder,
                       std::vector<SDiskOverSize>& over, std::string& error);

// Whether disks planned with `planned` must be measured again to be written with `now`: another
// format, or another recovery share, changes every image's size.
inline bool MeasureAgainFor(const OutputChoices& planned, const OutputChoices& now)
{
    return DiskFormatFor(now) != DiskFormatFor(planned) ||
           RecoveryShare(now) != RecoveryShare(planned);
}

// The refusal naming every disk that no longer fits, for the user.
std::string DescribeDisksOverSize(const std::vector<SDiskOverSize>& over, int64_t diskSize,
                                  DiskFormat format);

// How the format's images are made, for messages ("an ISO 9660:1999 image").
const char* DiskFormatName(DiskFormat format);
