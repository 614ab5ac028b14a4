#include "burner/session/Capacity.h"

#include "platform/common/TextFormat.h"

SCapacity UpdateCapacity(const std::vector<std::shared_ptr<CBaseObject>>& items, bool useJoliet,
                         bool useUdf, uint64_t mediaFreeBytes)
{
    itemAllowanceBytes = 256 + (useJoliet ? 256 : 0) + (useUdf ? 3000 : 0);
    SCapacity capacity;
    for (const std::shared_ptr<CBaseObject>& item : items) {
        if (item) {
            capacity.used += item->GetSize();
        }
    }
    // The threshold is decimal while the units are powers of two.
    if (capacity.used >= 1000000000) {
        capacity.text =
            StrFormat("%1.2fGB used, of %1.2fGB", static_cast<double>(capacity.used) / 1073741824,
                      static_cast<double>(mediaFreeBytes) / 1073741824);
    } else {
        capacity.text =
            StrFormat("%1.2fMB used of %1.2fMB", static_cast<double>(capacity.used) / 1048576,
                      static_cast<double>(mediaFreeBytes) / 1048576);
    }
    if (mediaFreeBytes == 0) {
        return capacity;
    }
    capacity.showBar = true;
    if (capacity.used == 0) {
        return capacity;
    }
    // Any byte too many is shown: the truncated percent of a list a little too large is 100.
    const uint64_t percent = capacity.used * 100 / mediaFreeBytes;
    capacity.overfull = capacity.used > mediaFreeBytes;
    capacity.percent = percent > 100 ? 100 : static_cast<int>(percent);
    return capacity;
}
