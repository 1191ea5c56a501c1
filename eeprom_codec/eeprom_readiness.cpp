// What an image makes of the chip at power-up: which chip it was written
// for, and whether channel A comes up a 245 FIFO.
#include "layout.h"

namespace eeprom_codec {

// Tries the release number first and the product id second. The release must match exactly, and
// rows whose EEPROM the codec does not read are skipped, so product id 0x6010, which the FT2232C
// shares, names the FT2232H.
bool ChipOfImage(const Image &image, Chip *chip)
{
    if (image.size() <= layout::kReleaseWord) {
        return false;
    }
    const auto named = [chip](uint16_t ChipFacts::*field, uint16_t word) {
        for (const ChipFacts &facts : kChips) {
            if (facts.image != nullptr && facts.*field == word) {
                *chip = facts.image->chip;
                return true;
            }
        }
        return false;
    };
    return named(&ChipFacts::release, image[layout::kReleaseWord]) ||
           named(&ChipFacts::productId, image[layout::kProductIdWord]);
}

// An empty result means channel A comes up a 245 FIFO. Blank is tested before the checksum so that
// it gets its own reason.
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
    // Decode adds an entry for every channel of the chip, so the first one exists here.
    if (fields.channels[0].type != ChannelType::Fifo245) {
        return std::string("the EEPROM makes channel A a ") +
               ChannelTypeName(fields.channels[0].type) + ", not a 245 FIFO";
    }
    return "";
}

} // namespace eeprom_codec
