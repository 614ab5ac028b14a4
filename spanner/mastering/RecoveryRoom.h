#pragma once

#include <cstdint>

// What recovery data takes of a disk: a share of the whole image, sized from the sectors it
// protects (everything else in the image). `percent` 0 means none.

// The most a disk's image may hold besides its recovery file, so that both fit `diskBytes`.
int64_t RoomBeforeRecovery(int64_t diskBytes, int percent);
// The image's size once the recovery file is added to an image of `otherBytes` (whole
// sectors, its record in the file systems included).
int64_t ImageWithRecovery(int64_t otherBytes, int percent);
// The recovery file's length for an image whose other sectors take `otherBytes`.
uint64_t RecoveryFileBytes(int64_t otherBytes, int percent);
