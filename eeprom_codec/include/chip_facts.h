// The FTDI chips every part of the system names, each fact written here
// alone: what a chip's device descriptor shows, its name, the driver API's
// type number for it, its channels, and for the two chips whose EEPROM the
// codec reads, where that image keeps its fields. Plain data, with no
// driver API, so the emulated chip reads it as the drivers and tools do.
#ifndef FIFO_EEPROM_CHIP_FACTS_H
#define FIFO_EEPROM_CHIP_FACTS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace eeprom_codec {

// The chips whose EEPROM image the codec reads.
enum class Chip { Ft232h, Ft2232h };

// The ids and maker's name of FTDI's own boards.
inline constexpr uint16_t kFtdiVendorId = 0x0403;
inline constexpr const char *kFtdiManufacturer = "FTDI";

// Where a chip's EEPROM image keeps its fields.
struct ImageLayout {
    Chip chip;
    // Bits of word 0 that hold channel A's type and its VCP flag; channel B,
    // where there is one, has the same bits in the high byte.
    uint16_t typeMask;
    uint16_t vcpBit;
    int channelShift;
    bool hasFt1248;
    size_t eepromTypeWord;
    // Where the vendor's tools start the strings.
    uint8_t stringStart;
    // The product string FTDI programs its own boards with, and the one the
    // chip shows when its EEPROM gives none.
    const char *ftdiProduct;
    const char *unprogrammedProduct;
};

struct ChipFacts {
    const char *name;
    // The number the driver API's FT_DEVICE_ name for the chip stands for.
    uint32_t deviceType;
    // The device descriptor's bcdDevice, whose high byte tells chips that
    // share a product id apart; 0 where none is known here.
    uint16_t release;
    // FTDI's own product id; 0 where none is opened.
    uint16_t productId;
    int channels;
    bool highSpeed;
    // Null for a chip whose EEPROM the codec does not read.
    const ImageLayout *image;
};

inline constexpr ImageLayout kFt2232hImage = {
    Chip::Ft2232h, 0x0007, 0x0008, 8, false, 0x0C, 0x9A, "Dual RS232-HS", "Dual RS232-HS"};
inline constexpr ImageLayout kFt232hImage = {
    Chip::Ft232h, 0x000F, 0x0010, 0, true, 0x0F, 0xA0, "FT232H", "Single RS232-HS"};

inline constexpr ChipFacts kChips[] = {
    {"FT232BM", 0, 0x0400, 0x6001, 1, false, nullptr},
    {"FT8U232AM", 1, 0x0200, 0x6001, 1, false, nullptr},
    {"FT8U100AX", 2, 0, 0, 1, false, nullptr},
    {"FT2232C", 4, 0x0500, 0x6010, 2, false, nullptr},
    {"FT232R", 5, 0x0600, 0x6001, 1, false, nullptr},
    {"FT2232H", 6, 0x0700, 0x6010, 2, true, &kFt2232hImage},
    {"FT4232H", 7, 0x0800, 0x6011, 4, true, nullptr},
    {"FT232H", 8, 0x0900, 0x6014, 1, true, &kFt232hImage},
    {"FT-X", 9, 0x1000, 0x6015, 1, false, nullptr},
};

// The EEPROM parts a board may carry, by their 16-bit words. The chip
// reads its image from the first 128 words of a larger one.
struct EepromPart {
    const char *name;
    size_t words;
};

inline constexpr EepromPart kEepromParts[] = {{"93C46", 64}, {"93C56", 128}, {"93C66", 256}};

// Null for a type the table does not hold.
constexpr const ChipFacts *ChipOfType(uint32_t deviceType)
{
    for (const ChipFacts &chip : kChips) {
        if (chip.deviceType == deviceType) {
            return &chip;
        }
    }
    return nullptr;
}

// The chip the release number names; null for one the table does not hold.
constexpr const ChipFacts *ChipOfRelease(uint16_t bcdDevice)
{
    for (const ChipFacts &chip : kChips) {
        if (chip.release != 0 && (bcdDevice & 0xFF00) == chip.release) {
            return &chip;
        }
    }
    return nullptr;
}

constexpr const ChipFacts &FactsOf(Chip chip)
{
    for (const ChipFacts &facts : kChips) {
        if (facts.image != nullptr && facts.image->chip == chip) {
            return facts;
        }
    }
    return kChips[0]; // not reached: each Chip has its row
}

// The chip the codec reads whose name the text gives in lower case, as
// "ft232h" for the FT232H; false, *chip untouched, for any other text.
constexpr bool ChipNamed(std::string_view text, Chip *chip)
{
    for (const ChipFacts &facts : kChips) {
        std::string_view name = facts.name;
        bool same = facts.image != nullptr && name.size() == text.size();
        for (size_t at = 0; same && at < name.size(); ++at) {
            const char c = name[at];
            same = text[at] == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
        if (same) {
            *chip = facts.image->chip;
            return true;
        }
    }
    return false;
}

// The channels of FTDI's product id; 0 for one no chip here has.
constexpr int ChannelsOfProduct(uint16_t productId)
{
    for (const ChipFacts &chip : kChips) {
        if (chip.productId != 0 && chip.productId == productId) {
            return chip.channels;
        }
    }
    return 0;
}

// Whether the row is the first to give its product id, so that a walk over
// the table meets each product id once; false for a row that gives none.
constexpr bool FirstOfProduct(const ChipFacts &row)
{
    for (const ChipFacts &chip : kChips) {
        if (chip.productId == row.productId) {
            return row.productId != 0 && &chip == &row;
        }
    }
    return false;
}

// The most words any part holds: what a reader of an image file makes room for.
constexpr size_t LargestPartWords()
{
    size_t most = 0;
    for (const EepromPart &part : kEepromParts) {
        most = part.words > most ? part.words : most;
    }
    return most;
}

constexpr bool IsPartSize(size_t words)
{
    for (const EepromPart &part : kEepromParts) {
        if (part.words == words) {
            return true;
        }
    }
    return false;
}

// The words of the part whose size the text gives, as "128" and nothing
// else: no sign, blank or leading zero. 0 for text that names no part.
constexpr size_t PartWordsOf(std::string_view text)
{
    if (text.empty() || text.size() > 3 || text[0] == '0') {
        return 0;
    }
    size_t words = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') {
            return 0;
        }
        words = words * 10 + static_cast<size_t>(digit - '0');
    }
    return IsPartSize(words) ? words : 0;
}

} // namespace eeprom_codec

#endif
