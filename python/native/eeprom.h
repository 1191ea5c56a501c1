// The board's EEPROM for Python: an open device's image read and decoded,
// and channel A made a 245 FIFO with fifo-eeprom's own safeguards.
#ifndef FIFO_PYTHON_EEPROM_H
#define FIFO_PYTHON_EEPROM_H

#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "ftd2xx_api.h"

namespace fifo_python {

// The image, word by word; raises DriverError for a failed read.
std::vector<uint16_t> ReadEepromImage(FT_HANDLE handle);

// The fields of an image as a dict; those an image that cannot be decoded
// lacks are None.
pybind11::dict DecodeEeprom(const std::vector<uint16_t> &image);

// Opens the board as fifo-eeprom does (by serial, else a blank one by its
// description), changes it as --set-fifo does and closes it. Returns a dict
// of the backup and the words written; raises EepromError for a refusal or
// a failure midway, DriverError when no board opened.
pybind11::dict SetFifoMode(const std::string &serial, const std::optional<std::string> &backup,
                           bool init, const std::optional<std::string> &chip,
                           const std::optional<size_t> &size);

} // namespace fifo_python

#endif
