/*
 * Opens a board through FT_OpenEx, first by serial and then by the description of an unprogrammed
 * chip. OpenBoard passes the serial through ChannelName with a fresh device list, so a
 * multi-channel board can be named without its channel letter. OpenListedChannel makes a single
 * attempt.
 */
#include "board_open.h"

#include "board_serial.h"

namespace {

// What each chip calls itself with no EEPROM to go by; on the FT2232H,
// channel A's name, since only it has the FIFO mode.
std::string UnprogrammedName(eeprom_codec::Chip chip)
{
    const std::string product = eeprom_codec::UnprogrammedProduct(chip);
    return chip == eeprom_codec::Chip::Ft2232h ? product + " A" : product;
}

// The name is taken by value because FT_OpenEx wants a pointer to non-const data.
FT_STATUS OpenBy(std::string name, uint32_t how, FT_HANDLE *handle)
{
    return FT_OpenEx(&name[0], how, handle);
}

} // namespace

OpenedBoard OpenBoard(const std::string &serial)
{
    OpenedBoard board;
    board.status =
        OpenBy(ChannelName(ListDevices(), serial), FT_OPEN_BY_SERIAL_NUMBER, &board.handle);
    // Any other failure is final: trying descriptions after it could open a different board from
    // the one asked for.
    if (board.status != FT_DEVICE_NOT_FOUND) {
        return board;
    }
    for (const eeprom_codec::Chip chip :
         {eeprom_codec::Chip::Ft232h, eeprom_codec::Chip::Ft2232h}) {
        const std::string description = UnprogrammedName(chip);
        FT_HANDLE handle = nullptr;
        if (OpenBy(description, FT_OPEN_BY_DESCRIPTION, &handle) == FT_OK) {
            board.handle = handle;
            board.status = FT_OK;
            board.description = description;
            board.chip = chip;
            return board;
        }
    }
    return board;
}

FT_STATUS OpenListedChannel(const std::string &serial, const std::string &description,
                            FT_HANDLE *handle)
{
    return serial.empty() ? OpenBy(description, FT_OPEN_BY_DESCRIPTION, handle)
                          : OpenBy(serial, FT_OPEN_BY_SERIAL_NUMBER, handle);
}
