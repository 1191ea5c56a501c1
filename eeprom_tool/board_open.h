// Opens a board for its EEPROM: by serial, or, when no device has it, by
// the description a chip with a blank or unreadable EEPROM shows, since
// such a chip shows no serial at all.
#ifndef FIFO_EEPROM_TOOL_BOARD_OPEN_H
#define FIFO_EEPROM_TOOL_BOARD_OPEN_H

#include <string>

#include "eeprom_codec.h"
#include "ftd2xx_api.h"

struct OpenedBoard {
    FT_HANDLE handle = nullptr;
    FT_STATUS status = FT_DEVICE_NOT_FOUND; // of the open by serial when none opened
    // Set when the board was opened by description: the description, and
    // the chip it names.
    std::string description;
    eeprom_codec::Chip chip = eeprom_codec::Chip::Ft232h;
};

// FT_OK in status when a board opened.
OpenedBoard OpenBoard(const std::string &serial);

#endif
