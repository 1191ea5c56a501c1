// An EEPROM image as a file: the words of one whole part, little-endian, as
// the chip holds them. The tools, the simulated driver and the emulated chip
// all read and write it here, so a file one of them writes the others take.
#ifndef FIFO_EEPROM_IMAGE_FILE_H
#define FIFO_EEPROM_IMAGE_FILE_H

#include <string>

#include "eeprom_codec.h"

namespace eeprom_codec {

// Empty when the file holds the words of a whole part, a 93C46, 93C56 or
// 93C66, else why not; with partWords, only a part of that many words will
// do.
std::string ReadImageFile(const std::string &path, Image *image, size_t partWords = 0);

enum class Existing { Replace, Keep };

// What WriteImageFile gives when Existing::Keep finds the path taken.
extern const char kFileKept[];

// Empty once the image is on the disk, else why not. With Existing::Keep a
// file is only ever created: one that exists is refused and left as it was.
std::string WriteImageFile(const std::string &path, const Image &image, Existing existing);

} // namespace eeprom_codec

#endif
