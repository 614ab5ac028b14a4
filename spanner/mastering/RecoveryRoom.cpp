#include "spanner/mastering/RecoveryRoom.h"

#include "platform/recovery/RecoveryCode.h"

namespace {

constexpr int64_t kSector = kRecoverySectorBytes;

} // namespace

int64_t RoomBeforeRecovery(int64_t diskBytes, int percent)
{
    if (percent <= 0 || diskBytes <= 0) {
        return diskBytes;
    }
    return static_cast<int64_t>(
               ProtectedSectorsFitting(static_cast<uint64_t>(diskBytes / kSector), percent)) *
           kSector;
}

uint64_t RecoveryFileBytes(int64_t otherBytes, int percent)
{
    if (percent <= 0 || otherBytes <= 0) {
        return 0;
    }
    const auto sectors = static_cast<uint64_t>((otherBytes + kSector - 1) / kSector);
    return RecoverySectors(sectors, percent) * kSector;
}

int64_t ImageWithRecovery(int64_t otherBytes, int percent)
{
    return otherBytes + static_cast<int64_t>(RecoveryFileBytes(otherBytes, percent));
}
