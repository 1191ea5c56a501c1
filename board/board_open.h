// Opens a board for its EEPROM: by serial, or, when no device has it, by
// the description a chip with a blank or unreadable EEPROM shows, since
// such a chip shows no serial at all.
#ifndef FIFO_EEPROM_BOARD_BOARD_OPEN_H
#define FIFO_EEPROM_BOARD_BOARD_OPEN_H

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

// A channel as the device list names it: by its serial, or by its
// description where it shows none. Opens nothing else, so a survey of the
// bus never reads one board for another.
FT_STATUS OpenListedChannel(const std::string &serial, const std::string &description,
                            FT_HANDLE *handle);

#endif
