// The changes to a board's EEPROM that fifo-eeprom and the Python package
// make, with the same safeguards: a backup first, only the words that
// change written, the checksum last, and nothing called done that was not
// read back.
#ifndef FIFO_EEPROM_BOARD_EEPROM_CHANGE_H
#define FIFO_EEPROM_BOARD_EEPROM_CHANGE_H

#include <functional>
#include <string>
#include <vector>

#include "board_open.h"
#include "eeprom_codec.h"

struct SetFifoRequest {
    std::string serial;     // written into a complete image
    std::string backupFile; // empty: named after the serial and the time
    bool init = false;      // a complete image where the EEPROM has none
    std::string chip;       // "ft232h", "ft2232h", or empty: told by the board
    size_t eepromWords = 0; // 64, 128 or 256, or 0: told by the board
};

struct RestoreRequest {
    std::string file;         // named in the messages
    std::string serial;       // the board was asked for by
    std::string backupFile;   // empty: named after the serial and the time
    bool otherSerial = false; // the file's serial may differ from the board's
    size_t eepromWords = 0;   // 64, 128 or 256, or 0: told by the board
};

struct ChangeOutcome {
    int status = 0;     // fifo-eeprom's exit status
    std::string backup; // where the image as it was went; empty when none was made
    std::vector<size_t> written;
    std::string failure; // why it did not end done; empty when it did
};

// Each line of progress a user should see as it happens.
using Progress = std::function<void(const std::string &)>;

ChangeOutcome SetFifoMode(const OpenedBoard &board, const SetFifoRequest &request,
                          const eeprom_codec::Image &current, const Progress &progress);
// Writes saved only where it fits the board: as many words as the EEPROM
// holds, its checksum good, its chip the board's and, unless otherSerial,
// its serial the board's; else refuses and writes nothing.
ChangeOutcome RestoreImage(const OpenedBoard &board, const RestoreRequest &request,
                           const eeprom_codec::Image &saved, const eeprom_codec::Image &current,
                           const Progress &progress);

#endif
