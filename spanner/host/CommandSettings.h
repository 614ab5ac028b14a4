#pragma once

#include "spanner/model/OutputChoices.h"

#include <cstdint>
#include <string>
#include <vector>

// The settings one command works with, read from the host once when it starts: the window's
// fields as they stand then, or the batch mode's options.
struct SCommandSettings
{
    // The Disk Size field's number in MB (ParseDiskSizeField: 0 for text that is no number).
    int32_t diskSizeMB = 0;
    OutputChoices choices;
    // The output directory with a closing '/'.
    std::string outputDirectory;
    // The Set-Ids of the earlier sets whose files were left out (each new set names them).
    std::vector<std::string> parentSets = {};
    // Files larger than a disk are cut into pieces.
    bool splitLarge = false;

    int64_t DiskSizeBytes() const { return int64_t{diskSizeMB} * 1048576; }
};
