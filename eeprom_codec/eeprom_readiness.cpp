// What an image makes of the chip at power-up: which chip it was written
// for, and whether channel A comes up a 245 FIFO.
#include "eeprom_codec.h"

namespace eeprom_codec {

bool ChipOfImage(const Image &image, Chip *chip)
{
    struct Known {
        Chip chip;
        uint16_t release;
        uint16_t productId;
    };
    const Known known[] = {{Chip::Ft232h, 0x0900, 0x6014}, {Chip::Ft2232h, 0x0700, 0x6010}};
    if (image.size() < 4) {
        return false;
    }
    for (const Known &k : known) {
        if (image[3] == k.release) {
            *chip = k.chip;
            return true;
        }
    }
    for (const Known &k : known) {
        if (image[2] == k.productId) {
            *chip = k.chip;
            return true;
        }
    }
    return false;
}

std::string WhyChannelAIsNoFifo(const Image &image)
{
    if (IsBlank(image)) {
        return "the EEPROM is blank, so channel A is a UART";
    }
    if (!ChecksumHolds(image)) {
        return "the EEPROM fails its checksum, so the chip ignores it and channel A is a UART";
    }
    Chip chip = Chip::Ft232h;
    Fields fields;
    if (!ChipOfImage(image, &chip) || !Decode(chip, image, &fields).empty()) {
        return "the EEPROM names no FT232H or FT2232H layout that can be read";
    }
    if (fields.channels[0].type != ChannelType::Fifo245) {
        return std::string("the EEPROM makes channel A a ") +
               ChannelTypeName(fields.channels[0].type) + ", not a 245 FIFO";
    }
    return "";
}

} // namespace eeprom_codec
