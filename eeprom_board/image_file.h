// An EEPROM image as a file: its words little-endian, as the chip holds them.
#ifndef FIFO_EEPROM_BOARD_IMAGE_FILE_H
#define FIFO_EEPROM_BOARD_IMAGE_FILE_H

#include <string>

#include "eeprom_codec.h"

// Empty on success, else why not.
std::string SaveImage(const std::string &path, const eeprom_codec::Image &image);
std::string LoadImage(const std::string &path, eeprom_codec::Image *image);

// fifo-eeprom-SERIAL-YYYYMMDD-HHMMSS.bin, in the current folder.
std::string DefaultBackupName(const std::string &serial);

#endif
