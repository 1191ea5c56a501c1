// One run of fifo-eeprom: opens the board, does what the options ask and
// closes it; returns the exit status.
#ifndef FIFO_EEPROM_TOOL_EEPROM_RUN_H
#define FIFO_EEPROM_TOOL_EEPROM_RUN_H

#include "options.h"

int RunEeprom(const EepromOptions &options);

#endif
