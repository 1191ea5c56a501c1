// A board's backup: its EEPROM image in a file of a name of its own.
#ifndef FIFO_EEPROM_BOARD_IMAGE_FILE_H
#define FIFO_EEPROM_BOARD_IMAGE_FILE_H

#include <string>

#include "eeprom_image_file.h"

// Saves a backup in the current folder as
// fifo-eeprom-SERIAL-YYYYMMDD-HHMMSS.bin, or with -2, -3 and so on after the
// time where that is taken; *path is the name used. A file that exists is
// never replaced.
std::string SaveBackup(const std::string &serial, const eeprom_codec::Image &image,
                       std::string *path);

#endif
