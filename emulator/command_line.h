// The options of fifo-emulate, up to the program it runs.
#ifndef FIFO_EMULATOR_COMMAND_LINE_H
#define FIFO_EMULATOR_COMMAND_LINE_H

#include <string>
#include <vector>

#include "emulated_chip.h"

namespace fifo_emulator {

extern const char *const kDefaultSerial;

struct EmulateCommand {
    std::string chipName = "ft232h";
    std::string serial = kDefaultSerial; // the serial the tools were built with
    Stream stream{Source::Counter};
    std::vector<FaultRule> faults;
    std::string reportFile; // empty: no report
    std::vector<std::string> program;
    bool scatterGather = true; // --no-scatter-gather: URBs of 16 KiB
    bool inprocess = false;    // --transport inprocess: the chip inside the program
    bool help = false;
};

extern const char *const kEmulateUsage;

// False with one line in error when the arguments are not a command.
bool ParseEmulateCommand(int argc, char **argv, EmulateCommand *command, std::string *error);

// The options before '--' as one text, and back: how fifo-emulate hands
// them to the chip it runs inside the program.
std::string JoinOptions(int argc, char **argv);
bool ParseJoinedOptions(const std::string &joined, EmulateCommand *command, std::string *error);

} // namespace fifo_emulator

#endif
