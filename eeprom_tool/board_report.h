// What fifo-eeprom prints of a board: a short table and one verdict line.
#ifndef FIFO_EEPROM_TOOL_BOARD_REPORT_H
#define FIFO_EEPROM_TOOL_BOARD_REPORT_H

#include <string>

#include "eeprom_codec.h"

// The chip the image was programmed for, told by its release number or
// else its product id; false when neither names a chip known here.
bool ChipOfImage(const eeprom_codec::Image &image, eeprom_codec::Chip *chip);

// Prints the table and the verdict, and returns the exit status.
int ReportBoard(const std::string &serial, const eeprom_codec::Image &image);

#endif
