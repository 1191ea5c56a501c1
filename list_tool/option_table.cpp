#include "options.h"

namespace {

const command_line::Option kOptions[] = {
    {0, "json", nullptr,
     "an array of one object per board instead, with the keys\n"
     "serial, chip, description, channels, location, mode,\n"
     "holder, tty, access, ready and next"},
    {'h', "help", nullptr, "this text"},
    {'V', "version", nullptr, "the version"},
};

const command_line::ExitStatus kStatuses[] = {
    {"0", "at least one board is ready"},
    {"1", "no board on the bus"},
    {"2", "boards, but none ready"},
    {"3", "the driver's device list could not be read"},
    {"64", "usage"},
};

const command_line::Tool kTool = command_line::MakeTool(
    "fifo-list", "",
    "Lists the FTDI boards on the bus, one line each: serial, chip, description,\n"
    "bus location, channel A's mode as the EEPROM sets it, who holds the board and\n"
    "whether you may open it; then a verdict line, and the next step for each\n"
    "board that is not ready to stream. Channel A is opened to read its EEPROM;\n"
    "nothing is written.\n",
    kOptions, "", kStatuses);

} // namespace

const command_line::Tool &ListTool() { return kTool; }
