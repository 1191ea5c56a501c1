// Finds and opens the channel with a vendor-style serial number.
#ifndef FIFO_LIBFTDI_OPEN_BY_SERIAL_H
#define FIFO_LIBFTDI_OPEN_BY_SERIAL_H

#include <ftdi.h>

#include "ftd2xx_api.h"

namespace fifo_libftdi {

// Opens into context, which ftdi_init has prepared, the channel whose serial
// is serial: a single-channel chip by its bare serial, each channel of a
// multi-channel chip by the serial plus its letter.
FT_STATUS OpenBySerial(ftdi_context *context, const char *serial);

} // namespace fifo_libftdi

#endif
