// The options of fifo-emulate, up to the program it runs.
#ifndef FIFO_EMULATOR_COMMAND_LINE_H
#define FIFO_EMULATOR_COMMAND_LINE_H

#include <string>
#include <vector>

#include "chip_settings.h"
#include "option_table.h"

namespace fifo_emulator {

// One board on the bus: its chip and its EEPROM's files.
struct Board {
    ChipSettings chip;
    std::string eepromFile;    // eeprom=FILE: the raw image to load
    std::string eepromOutFile; // empty: the EEPROM is not written out
};

struct EmulateCommand {
    // The board the one-board options make; with --board, each board
    // given, in order, and the one-board options refused.
    Board board;
    std::vector<Board> boards;
    bool boardsGiven = false; // --board: the report has one object per board
    bool scatterGather = true;
    std::string reportFile; // empty: no report
    std::vector<std::string> program;
    bool inprocess = false; // --transport inprocess: the chip inside the program
};

// A board's setting, KEY as --board and the settings text name it: the one
// reading of a setting, for the command line and both transports. False when
// the value is not one it takes, with error set where there is more to say.
bool ApplyBoardSetting(const std::string &key, const std::string &value, Board *board,
                       std::string *error);

// Usage with one line in error when the arguments are not a command.
command_line::Outcome ParseEmulateCommand(int argc, char **argv, EmulateCommand *command,
                                          std::string *error);

// Whether a file the run writes at its end can be written, asked before the
// program starts; an existing file is kept as it is until then.
bool OutputWritable(const std::string &path, std::string *error);

} // namespace fifo_emulator

// The options, their help and the exit statuses: --help and the manual page.
const command_line::Tool &EmulateTool();

#endif
