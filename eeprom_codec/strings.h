// The three string descriptors an image points to.
#ifndef FIFO_EEPROM_STRINGS_H
#define FIFO_EEPROM_STRINGS_H

#include <string>

#include "eeprom_codec.h"

namespace eeprom_codec {
namespace strings {

// Empty when the string at the pointer in pointerWord reads, else why not.
std::string Read(const Image &image, size_t pointerWord, std::string *text);

// Clears the descriptors the pointers name (they must read) and writes the
// three strings from start on. Empty on success, else why they do not fit.
std::string Clear(Image *image);
std::string Lay(Image *image, uint8_t start, const std::string &manufacturer,
                const std::string &product, const std::string &serial);

} // namespace strings
} // namespace eeprom_codec

#endif
