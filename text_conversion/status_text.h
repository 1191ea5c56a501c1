// The driver API's statuses and chip types by their documented names, for
// every message that reports one and every setting that gives one.
#ifndef FIFO_TEXT_STATUS_TEXT_H
#define FIFO_TEXT_STATUS_TEXT_H

#include <string>
#include <string_view>

#include "ftd2xx_api.h"

namespace status_text {

// "FT_IO_ERROR"; null for a status the API does not name, which each
// language's messages show in their own way.
const char *KnownStatusName(FT_STATUS status);

// "FT_IO_ERROR"; a status the API does not name, as "status 42".
std::string StatusName(FT_STATUS status);

// The failure status of that name; false for FT_OK and names not known.
bool FailureByName(std::string_view name, FT_STATUS *status);

// Every failure status's name, apart by spaces.
std::string FailureNames();

// The chip a device list's type names: "FT232H"; "FTDI chip" for a type
// the chip table does not hold.
const char *DeviceTypeName(uint32_t type);

} // namespace status_text

#endif
