#include "options.h"

#include <cstring>

const char *const kUsageText =
    "Usage: fifo-list [OPTIONS]\n"
    "Lists the FTDI boards on the bus, one line each: serial, chip, description,\n"
    "bus location, channel A's mode as the EEPROM sets it, who holds the board and\n"
    "whether you may open it; then a verdict line, and the next step for each\n"
    "board that is not ready to stream. Channel A is opened to read its EEPROM;\n"
    "nothing is written.\n"
    "\n"
    "      --json           an array of one object per board instead, with the keys\n"
    "                       serial, chip, description, channels, location, mode,\n"
    "                       holder, tty, access, ready and next\n"
    "  -h, --help           this text\n"
    "  -V, --version        the version\n"
    "\n"
    "Exit status: 0 at least one board is ready; 1 no board on the bus; 2 boards,\n"
    "but none ready; 3 the driver's device list could not be read; 64 usage.\n";

ParseOutcome ParseOptions(int argc, char **argv, ListOptions *options, std::string *message)
{
    for (int index = 1; index < argc; ++index) {
        const char *argument = argv[index];
        if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
            return ParseOutcome::Help;
        }
        if (std::strcmp(argument, "-V") == 0 || std::strcmp(argument, "--version") == 0) {
            return ParseOutcome::Version;
        }
        if (std::strcmp(argument, "--json") == 0) {
            options->json = true;
            continue;
        }
        *message = std::string("unknown argument '") + argument + "'";
        return ParseOutcome::Usage;
    }
    return ParseOutcome::Run;
}
