// What every provider of the driver API accepts the same way, as the vendor
// documents it: one place, so the providers cannot drift apart.
#ifndef FIFO_SETUP_PROVIDER_LIMITS_H
#define FIFO_SETUP_PROVIDER_LIMITS_H

#include <cstdint>

namespace provider_limits {

// FT_SetUSBParameters: multiples of 64 from 64 to 64 KiB.
inline bool IsValidTransferSize(uint32_t size)
{
    return size >= 64 && size <= 65536 && size % 64 == 0;
}

// FT_SetLatencyTimer: 2 to 255 ms.
const uint8_t kLowestLatencyMs = 2;

} // namespace provider_limits

#endif
