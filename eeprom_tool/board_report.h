// What fifo-eeprom prints of a board: a short table and one verdict line.
#ifndef FIFO_EEPROM_TOOL_BOARD_REPORT_H
#define FIFO_EEPROM_TOOL_BOARD_REPORT_H

#include <string>

#include "eeprom_codec.h"

// Prints the table and the verdict, and returns the exit status; chip, when
// not null, is the chip the board showed itself as, for an image that
// cannot tell it.
int ReportBoard(const std::string &serial, const eeprom_codec::Image &image,
                const eeprom_codec::Chip *chip);

#endif
