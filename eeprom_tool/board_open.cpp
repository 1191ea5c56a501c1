#include "board_open.h"

namespace {

// What each chip calls itself with no EEPROM to go by; on the FT2232H,
// channel A's name, since only it has the FIFO mode.
std::string UnprogrammedName(eeprom_codec::Chip chip)
{
    const std::string product = eeprom_codec::UnprogrammedProduct(chip);
    return chip == eeprom_codec::Chip::Ft2232h ? product + " A" : product;
}

} // namespace

OpenedBoard OpenBoard(const std::string &serial)
{
    OpenedBoard board;
    std::string name = serial;
    board.status = FT_OpenEx(&name[0], FT_OPEN_BY_SERIAL_NUMBER, &board.handle);
    if (board.status != FT_DEVICE_NOT_FOUND) {
        return board;
    }
    for (const eeprom_codec::Chip chip :
         {eeprom_codec::Chip::Ft232h, eeprom_codec::Chip::Ft2232h}) {
        std::string description = UnprogrammedName(chip);
        FT_HANDLE handle = nullptr;
        if (FT_OpenEx(&description[0], FT_OPEN_BY_DESCRIPTION, &handle) == FT_OK) {
            board.handle = handle;
            board.status = FT_OK;
            board.description = description;
            board.chip = chip;
            return board;
        }
    }
    return board;
}
