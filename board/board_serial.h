// What every tool that takes a serial shares: the device list, the name a
// serial opens a board by, and what to tell a user whose board did not
// open.
#ifndef FIFO_EEPROM_BOARD_BOARD_SERIAL_H
#define FIFO_EEPROM_BOARD_BOARD_SERIAL_H

#include <string>
#include <vector>

#include "ftd2xx_api.h"

// The driver's device list as it stands; empty when the driver cannot
// give it.
std::vector<FT_DEVICE_LIST_INFO_NODE> ListDevices();

// Whether an entry of the list is named by this serial.
bool Listed(const std::vector<FT_DEVICE_LIST_INFO_NODE> &list, const std::string &serial);

// The name that opens the board with this serial: the serial itself, or,
// when the list has no such entry but has the serial plus A, a dual-channel
// chip's channel A, which the board's own serial names.
std::string ChannelName(const std::vector<FT_DEVICE_LIST_INFO_NODE> &list,
                        const std::string &serial);

// Why no board with this serial opened, as far as the list tells, in lines
// each starting with the tool's name: a board with a blank EEPROM on the
// bus and the command that programs it; or, when the one board plugged in
// has another serial, that serial and how to name it. Empty when the list
// tells neither.
std::string WhyNotOpened(const std::vector<FT_DEVICE_LIST_INFO_NODE> &list,
                         const std::string &serial, const std::string &tool);

#endif
