#include "board_open.h"

namespace {

struct UnprogrammedName {
    const char *description;
    eeprom_codec::Chip chip;
};

// What each chip calls itself with no EEPROM to go by; the FT2232H's
// channel A, since only it has the FIFO mode.
const UnprogrammedName kUnprogrammed[] = {
    {"Single RS232-HS", eeprom_codec::Chip::Ft232h},
    {"Dual RS232-HS A", eeprom_codec::Chip::Ft2232h},
};

} // namespace

OpenedBoard OpenBoard(const std::string &serial)
{
    OpenedBoard board;
    std::string name = serial;
    board.status = FT_OpenEx(&name[0], FT_OPEN_BY_SERIAL_NUMBER, &board.handle);
    if (board.status != FT_DEVICE_NOT_FOUND) {
        return board;
    }
    for (const UnprogrammedName &unprogrammed : kUnprogrammed) {
        std::string description = unprogrammed.description;
        FT_HANDLE handle = nullptr;
        if (FT_OpenEx(&description[0], FT_OPEN_BY_DESCRIPTION, &handle) == FT_OK) {
            board.handle = handle;
            board.status = FT_OK;
            board.description = description;
            board.chip = unprogrammed.chip;
            return board;
        }
    }
    return board;
}
