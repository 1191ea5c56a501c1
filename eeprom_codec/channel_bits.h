// A channel's type and driver as the bits of word 0.
#ifndef FIFO_EEPROM_CHANNEL_BITS_H
#define FIFO_EEPROM_CHANNEL_BITS_H

#include "eeprom_codec.h"
#include "layout.h"

namespace eeprom_codec {
namespace channel_bits {

// The type's bits, before the channel's shift; false when the chip has no
// such type.
bool TypeBits(const ImageLayout &chip, ChannelType type, uint16_t *bits);
// False when the bits name no type, or more than one.
bool TypeOf(const ImageLayout &chip, uint16_t bits, ChannelType *type);

} // namespace channel_bits
} // namespace eeprom_codec

#endif
