#pragma once

#include <cstddef>
#include <string>
#include <vector>

// How the write of one disk ended, as the disk list and the end of a write say it.
enum class DiskEnd
{
    kWritten,        // whole
    kWrittenLeftOut, // written, but files could not be read and are not on it
    kNotWritten,     // nothing usable was made
};

struct SDiskOutcome
{
    DiskEnd end = DiskEnd::kNotWritten;
    // Why a disk is not (fully) written, short: "closed without burning".
    std::string why;
    // The file actually written (an image or project), when there is one.
    std::string written;
};

// The disk list's mark after a write: "written", "not written", "written, files left out".
std::string DiskEndMark(const SDiskOutcome& outcome);

// The status at the end of a write of `total` disks: "Done! 5 disks written." or
// "3 of 5 disks written; not written: Disk_01 (closed without burning), ...".
// `names` and `outcomes` go together, one for each disk that was tried. A disk written to a
// file not named after it adds "Disk_00 is in /out/Disk_00 (2).iso.".
std::string WriteEndText(const std::vector<std::string>& names,
                         const std::vector<SDiskOutcome>& outcomes, size_t total);
