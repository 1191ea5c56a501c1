// What a chip of a given model says of itself: its descriptors and the
// texts of its strings, the same whether the chip's control endpoint
// answers them or the /sys tree shows them.
#ifndef FIFO_EMULATOR_DESCRIPTORS_H
#define FIFO_EMULATOR_DESCRIPTORS_H

#include <cstdint>
#include <string>
#include <vector>

#include "emulated_chip.h"

namespace fifo_emulator {

// The string indexes the device descriptor names; the interfaces take the
// product's.
const uint8_t kManufacturerIndex = 1;
const uint8_t kProductIndex = 2;
const uint8_t kSerialIndex = 3;

// The device, configuration, interface and endpoint descriptors such a chip
// gives, as the /sys tree shows them.
std::vector<uint8_t> Descriptors(const ChipModel &model);
std::string ManufacturerString(const ChipModel &model);
std::string ProductString(const ChipModel &model);
std::string SerialString(const ChipModel &model);

} // namespace fifo_emulator

#endif
