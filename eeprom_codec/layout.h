// Where each field sits in the FT232H and FT2232H images.
#ifndef FIFO_EEPROM_LAYOUT_H
#define FIFO_EEPROM_LAYOUT_H

#include <cstdint>

#include "eeprom_codec.h"

namespace eeprom_codec {
namespace layout {

const size_t kChannelWord = 0x00;
const size_t kVendorIdWord = 0x01;
const size_t kProductIdWord = 0x02;
const size_t kReleaseWord = 0x03;
// Low byte: the configuration's attributes; high byte: max power in 2 mA units.
const size_t kPowerWord = 0x04;
const size_t kOptionsWord = 0x05;
// Each string pointer: low byte the descriptor's byte offset (the top bit
// set), high byte its length in bytes.
const size_t kManufacturerPointerWord = 0x07;
const size_t kProductPointerWord = 0x08;
const size_t kSerialPointerWord = 0x09;

const uint16_t kSelfPoweredBit = 0x0040;
const uint16_t kRemoteWakeupBit = 0x0020;
const uint16_t kBusPoweredBit = 0x0080;
const uint16_t kUseSerialBit = 0x0008;
const uint16_t kStringDescriptorType = 0x03;
const int kMaxPowerMa = 500;

// The EEPROM chip's type, as the vendor's tools record it.
const uint16_t k93c46 = 0x46;
const uint16_t k93c56 = 0x56;

inline const ImageLayout &LayoutOf(Chip chip) { return *FactsOf(chip).image; }

} // namespace layout
} // namespace eeprom_codec

#endif
