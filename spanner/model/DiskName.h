#pragma once

#include <cstddef>
#include <string>

// The names of a disk and of the files a write adds to it, spelled here only.

// The set index every disk of a set carries.
inline constexpr const char* kSetIndexName = "Set_Index.txt";

// The disk's name, the base of its files and its volume label: Disk_00 ... Disk_99, Disk_100.
std::string DiskName(size_t index);

// The note file a disk carries, by the disk's name: Disk_00.txt.
std::string NoteName(const std::string& diskName);

// The checksum list a disk carries, by the disk's name: Disk_00.sha256.
std::string ManifestName(const std::string& diskName);

// The recovery file a disk carries when recovery data is added: Disk_00.recovery.
std::string RecoveryName(const std::string& diskName);
