// An EEPROM image as a file: its words little-endian, as the chip holds them.
#ifndef FIFO_EEPROM_BOARD_IMAGE_FILE_H
#define FIFO_EEPROM_BOARD_IMAGE_FILE_H

#include <string>

#include "eeprom_codec.h"

// Empty on success, else why not. A file is only ever created: one that
// exists is refused, never replaced.
std::string SaveImage(const std::string &path, const eeprom_codec::Image &image);
std::string LoadImage(const std::string &path, eeprom_codec::Image *image);

// Saves a backup in the current folder as
// fifo-eeprom-SERIAL-YYYYMMDD-HHMMSS.bin, or with -2, -3 and so on after the
// time where that is taken; *path is the name used.
std::string SaveBackup(const std::string &serial, const eeprom_codec::Image &image,
                       std::string *path);

#endif
