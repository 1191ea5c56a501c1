// The FTDI chips the adapter opens: their product ids and channel counts,
// and the vendor's chip types.
#ifndef FIFO_LIBFTDI_CHIP_MODELS_H
#define FIFO_LIBFTDI_CHIP_MODELS_H

#include <cstdint>

#include "ftd2xx_api.h"

namespace fifo_libftdi {

const uint16_t kFtdiVendorId = 0x0403;

struct ChipModel {
    uint16_t productId;
    int channels;
};

inline constexpr ChipModel kChipModels[] = {
    {0x6001, 1}, {0x6010, 2}, {0x6011, 4}, {0x6014, 1}, {0x6015, 1},
};

// The chip, as the release number in the device descriptor names it; the
// product id alone would not tell an FT2232C from an FT2232H.
inline uint32_t DeviceTypeOf(uint16_t bcdDevice)
{
    switch (bcdDevice & 0xFF00) {
    case 0x0200:
        return FT_DEVICE_AM;
    case 0x0400:
        return FT_DEVICE_BM;
    case 0x0500:
        return FT_DEVICE_2232C;
    case 0x0600:
        return FT_DEVICE_232R;
    case 0x0700:
        return FT_DEVICE_2232H;
    case 0x0800:
        return FT_DEVICE_4232H;
    case 0x0900:
        return FT_DEVICE_232H;
    case 0x1000:
        return FT_DEVICE_X_SERIES;
    default:
        return FT_DEVICE_UNKNOWN;
    }
}

inline bool IsHighSpeed(uint32_t type)
{
    return type == FT_DEVICE_2232H || type == FT_DEVICE_4232H || type == FT_DEVICE_232H;
}

// The channels of an FTDI chip the adapter opens; 0 for any other device.
inline int ChannelsOf(uint16_t vendorId, uint16_t productId)
{
    if (vendorId != kFtdiVendorId) {
        return 0;
    }
    for (const ChipModel &model : kChipModels) {
        if (model.productId == productId) {
            return model.channels;
        }
    }
    return 0;
}

} // namespace fifo_libftdi

#endif
