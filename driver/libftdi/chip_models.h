// The chip table in the driver API's terms: the type a device list gives
// for a device descriptor, and the channels the adapter opens.
#ifndef FIFO_LIBFTDI_CHIP_MODELS_H
#define FIFO_LIBFTDI_CHIP_MODELS_H

#include <cstdint>

#include "chip_facts.h"
#include "ftd2xx_api.h"

namespace fifo_libftdi {

using eeprom_codec::kFtdiVendorId;

// The chip, as the release number in the device descriptor names it; the
// product id alone would not tell an FT2232C from an FT2232H.
inline uint32_t DeviceTypeOf(uint16_t bcdDevice)
{
    const eeprom_codec::ChipFacts *chip = eeprom_codec::ChipOfRelease(bcdDevice);
    return chip != nullptr ? chip->deviceType : FT_DEVICE_UNKNOWN;
}

inline bool IsHighSpeed(uint32_t type)
{
    const eeprom_codec::ChipFacts *chip = eeprom_codec::ChipOfType(type);
    return chip != nullptr && chip->highSpeed;
}

// The channels of an FTDI chip the adapter opens; 0 for any other device.
inline int ChannelsOf(uint16_t vendorId, uint16_t productId)
{
    return vendorId == kFtdiVendorId ? eeprom_codec::ChannelsOfProduct(productId) : 0;
}

} // namespace fifo_libftdi

#endif
