// A chip of the high-speed family as it comes up: the silicon's model and
// what its EEPROM holds, which the chip reads at power-up only, so a
// written EEPROM takes effect at the next run.
#ifndef FIFO_EMULATOR_CHIP_MODEL_H
#define FIFO_EMULATOR_CHIP_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "eeprom_codec.h"

namespace fifo_emulator {

struct ChipModel {
    uint16_t productId;
    uint16_t bcdDevice;
    int channels;
    std::string serial;
    uint32_t fifoBytes; // each way, per channel
    // False: the device shows no configuration, and a host's request to set
    // one is refused as busy, as when another driver holds the device.
    bool configured = true;
    // The EEPROM's words: the programmed image the board came with unless
    // a run says otherwise.
    std::vector<uint16_t> eeprom;
};

ChipModel SingleChannelChip(const std::string &serial); // FT232H: 0403:6014, 1 KiB FIFOs
ChipModel DualChannelChip(const std::string &serial);   // FT2232H: 0403:6010, 4 KiB FIFOs

// The built-in image with the model's serial, as a part of that many words
// holds it; one whose serial does not fit is erased.
std::vector<uint16_t> EepromImage(const ChipModel &model, eeprom_codec::BuiltInImage image,
                                  size_t words = eeprom_codec::kImageWords);

// What the chip makes of its EEPROM at power-up.
struct Identity {
    uint16_t vendorId = eeprom_codec::kFtdiVendorId;
    uint16_t productId = 0;
    std::string manufacturer;
    std::string product;
    std::string serial; // empty: the chip shows no serial number
    bool selfPowered = false;
    bool remoteWakeup = false;
    uint8_t maxPower2mA = 50; // bMaxPower: units of 2 mA
    // Whether each channel is a 245 FIFO, the type synchronous FIFO mode
    // needs.
    std::vector<bool> fifoChannel;
};
// A blank EEPROM, or one whose checksum fails, leaves the chip with the
// silicon's defaults: the product name of an unprogrammed chip, no serial,
// and every channel a UART.
Identity IdentityOf(const ChipModel &model);

} // namespace fifo_emulator

#endif
