// The chip's own check of its EEPROM, and the image sizes it reads.
#include <algorithm>

#include "eeprom_codec.h"

namespace eeprom_codec {

bool IsSupportedSize(size_t words) { return words == kSmallImageWords || words == kImageWords; }

int ChannelCount(Chip chip) { return FactsOf(chip).channels; }

// An empty image is not blank, though all_of alone would say so.
bool IsBlank(const Image &image)
{
    return !image.empty() &&
           std::all_of(image.begin(), image.end(), [](uint16_t word) { return word == 0xFFFF; });
}

// Covers every word but the last, which holds the checksum itself. Each step mixes in a word and
// rotates left by one bit: 0xAAAA with a first word of 0x0001 gives 0xAAAB, then 0x5557.
uint16_t Checksum(const Image &image)
{
    uint16_t checksum = 0xAAAA;
    for (size_t address = 0; address + 1 < image.size(); ++address) {
        checksum = static_cast<uint16_t>(checksum ^ image[address]);
        checksum = static_cast<uint16_t>(checksum << 1 | checksum >> 15);
    }
    return checksum;
}

bool ChecksumHolds(const Image &image)
{
    // The size test goes first, since back() needs a word to read.
    return IsSupportedSize(image.size()) && image.back() == Checksum(image);
}

void SealChecksum(Image *image)
{
    if (!image->empty()) {
        image->back() = Checksum(*image);
    }
}

} // namespace eeprom_codec
