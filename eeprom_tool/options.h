// The command line of fifo-eeprom, read into plain settings.
#ifndef FIFO_EEPROM_TOOL_OPTIONS_H
#define FIFO_EEPROM_TOOL_OPTIONS_H

#include <cstddef>
#include <string>

#include "option_table.h"

enum class EepromAction { Check, SetFifo, Restore, Dump };

struct EepromOptions {
    EepromAction action = EepromAction::Check;
    std::string serial;     // the built-in serial unless given
    std::string file;       // --restore and --dump
    std::string backupFile; // empty: named after the serial and the time
    bool init = false;
    std::string chip;       // empty: told by the image
    size_t eepromWords = 0; // --size; 0: told by the board
    bool otherSerial = false;
};

using ParseOutcome = command_line::Outcome;

ParseOutcome ParseOptions(int argc, char **argv, EepromOptions *options, std::string *message);

// The options, their help and the exit statuses: --help and the manual page.
const command_line::Tool &EepromTool();

#endif
