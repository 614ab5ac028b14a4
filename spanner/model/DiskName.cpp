/*
 * Spells a disk's name from its index, and the names of the files a write adds from that disk
 * name.
 */
#include "spanner/model/DiskName.h"

#include "platform/common/TextFormat.h"

std::string DiskName(size_t index)
{
    // The width is a minimum, so index 7 gives Disk_07 and index 100 gives Disk_100.
    return StrFormat("Disk_%02zu", index);
}

std::string NoteName(const std::string& diskName)
{
    return diskName + ".txt";
}

std::string ManifestName(const std::string& diskName)
{
    return diskName + ".sha256";
}

std::string RecoveryName(const std::string& diskName)
{
    return diskName + ".recovery";
}
