// Says, among the diagnostics, when the EEPROM keeps channel A from
// streaming: every setting is taken and nothing comes, which a user cannot
// tell from anything else.
#ifndef FIFO_LIBFTDI_EEPROM_DIAGNOSTICS_H
#define FIFO_LIBFTDI_EEPROM_DIAGNOSTICS_H

#include <ftdi.h>

namespace fifo_libftdi {

// Reads the EEPROM of the chip open in context when diagnostics are on and
// the channel is A; says nothing when it cannot be read.
void DiagnoseEeprom(ftdi_context *context);

} // namespace fifo_libftdi

#endif
