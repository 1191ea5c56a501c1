/*
 * Translates between a channel type and its bits in word 0 by searching one table in both
 * directions. The chip's typeMask decides which rows count, and the caller does the shifting for
 * channel B.
 */
#include "channel_bits.h"

namespace eeprom_codec {
namespace channel_bits {

namespace {

struct TypeBit {
    ChannelType type;
    uint16_t bits;
};

const TypeBit kTypeBits[] = {{ChannelType::Uart, 0x0},
                             {ChannelType::Fifo245, 0x1},
                             {ChannelType::Opto, 0x2},
                             {ChannelType::CpuFifo, 0x4},
                             {ChannelType::Ft1248, 0x8}};

} // namespace

bool TypeBits(const ImageLayout &chip, ChannelType type, uint16_t *bits)
{
    for (const TypeBit &entry : kTypeBits) {
        // A type needing a bit outside the mask is refused: Ft1248's 0x8 fits the FT232H's 0x000F
        // but not the FT2232H's 0x0007.
        if (entry.type == type && (entry.bits & ~chip.typeMask) == 0) {
            *bits = entry.bits;
            return true;
        }
    }
    return false;
}

bool TypeOf(const ImageLayout &chip, uint16_t bits, ChannelType *type)
{
    for (const TypeBit &entry : kTypeBits) {
        if (entry.bits == (bits & chip.typeMask) && (entry.bits & ~chip.typeMask) == 0) {
            *type = entry.type;
            return true;
        }
    }
    return false;
}

} // namespace channel_bits
} // namespace eeprom_codec
