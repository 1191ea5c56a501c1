// Finds and opens a channel by its product description, as a chip with a
// blank EEPROM, which shows no serial number, can only be found.
#ifndef FIFO_LIBFTDI_OPEN_BY_DESCRIPTION_H
#define FIFO_LIBFTDI_OPEN_BY_DESCRIPTION_H

#include <ftdi.h>

#include "ftd2xx_api.h"

namespace fifo_libftdi {

// Opens into context, which ftdi_init has prepared, the first channel whose
// description is description: a single-channel chip by its product string,
// each channel of a multi-channel chip by the product string, a blank and
// its letter ("Dual RS232-HS A").
FT_STATUS OpenByDescription(ftdi_context *context, const char *description);

} // namespace fifo_libftdi

#endif
