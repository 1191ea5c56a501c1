// What fifo-eeprom's exit status says.
#ifndef FIFO_EEPROM_BOARD_EXIT_STATUS_H
#define FIFO_EEPROM_BOARD_EXIT_STATUS_H

const int kReady = 0;          // ready for FIFO mode, or the change is done and read back
const int kNotOpened = 1;      // no device could be opened
const int kNotFifo = 2;        // channel A is not a 245 FIFO
const int kEepromUnusable = 3; // blank, unreadable, failing its checksum, or an unknown chip
const int kChangeFailed = 4;   // a write, the backup or the read-back failed
const int kUsage = 64;

#endif
