#pragma once

#include <cstdint>
#include <string>

// What recovery data takes of a disk: a share of the whole image, sized from the sectors it
// protects (everything else in the image). `percent` 0 means none.

// The most a disk's image may hold besides its recovery file, so that both fit `diskBytes`.
int64_t RoomBeforeRecovery(int64_t diskBytes, int percent);
// The image's size once the recovery file is added to an image of `otherBytes` (whole
// sectors, its record in the file systems included).
int64_t ImageWithRecovery(int64_t otherBytes, int percent);
// The recovery file's length for an image whose other sectors take `otherBytes`.
uint64_t RecoveryFileBytes(int64_t otherBytes, int percent);

// Makes the file a mastering tool places last on the disc for the recovery data: `bytes` of
// zeros but for a random mark in its first sector, by which FillImageRecovery finds where the
// tool put it. `mark` receives that sector.
bool MakeRecoveryPlaceholder(const std::string& path, uint64_t bytes, std::string& mark,
                             std::string& error);
// Finds the placeholder of `bytes` in the finished image (its mark, searched from the end) and
// writes the recovery data over it in place.
bool FillImageRecovery(const std::string& imagePath, uint64_t bytes, const std::string& mark,
                       int percent, std::string& error);
