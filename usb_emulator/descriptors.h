// What a chip says of itself: its descriptors and the texts of its strings,
// as its EEPROM set them at power-up, the same whether the chip's control
// endpoint answers them or the /sys tree shows them.
#ifndef FIFO_EMULATOR_DESCRIPTORS_H
#define FIFO_EMULATOR_DESCRIPTORS_H

#include <cstdint>
#include <string>
#include <vector>

#include "chip_model.h"

namespace fifo_emulator {

// The string indexes the device descriptor names; the interfaces take the
// product's.
const uint8_t kManufacturerIndex = 1;
const uint8_t kProductIndex = 2;
const uint8_t kSerialIndex = 3;

// The device, configuration, interface and endpoint descriptors such a chip
// gives, as the /sys tree shows them.
std::vector<uint8_t> Descriptors(const ChipModel &model);
// The configuration at the other speed a high-speed device can run at
// (full speed, 64-byte packets), as GET_DESCRIPTOR gives it.
std::vector<uint8_t> OtherSpeedConfiguration(const ChipModel &model);
std::vector<uint8_t> DeviceQualifier();
// The string of an index the device descriptor names; false for an index
// it does not name. Index 0 is the list of languages.
bool StringDescriptor(const ChipModel &model, uint8_t index, std::vector<uint8_t> *descriptor);
// The list of languages a device's strings come in (index 0), and a
// string's descriptor for its text.
std::vector<uint8_t> LanguagesDescriptor();
std::vector<uint8_t> StringDescriptorOf(const std::string &text);
// A string descriptor's UTF-16LE text in UTF-8, as the kernel's
// utf16s_to_utf8s gives it to /sys: a surrogate without its pair is dropped.
std::string Utf8OfStringDescriptor(const std::vector<uint8_t> &descriptor);
std::string ManufacturerString(const ChipModel &model);
std::string ProductString(const ChipModel &model);
// Empty when the chip shows no serial number.
std::string SerialString(const ChipModel &model);

} // namespace fifo_emulator

#endif
