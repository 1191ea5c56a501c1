/*
 * Parses the command line and either answers it directly, for help, version or a usage error, or
 * runs the tool.
 */
#include <cstdio>

#include "eeprom_run.h"
#include "exit_status.h"
#include "options.h"

int main(int argc, char **argv)
{
    EepromOptions options;
    // Set before parsing, so that --serial replaces it and a run without that option still has a
    // serial.
    options.serial = FIFO_EEPROM_DEFAULT_SERIAL;
    std::string message;
    switch (ParseOptions(argc, argv, &options, &message)) {
    case ParseOutcome::Help:
        std::fputs(command_line::HelpText(EepromTool()).c_str(), stdout);
        return kReady;
    case ParseOutcome::Version:
        std::printf("fifo-eeprom %s\n", FIFO_EEPROM_VERSION);
        return kReady;
    case ParseOutcome::Usage:
        std::fputs(command_line::UsageLine(EepromTool(), message).c_str(), stderr);
        return kUsage;
    case ParseOutcome::Run:
        break;
    }
    return RunEeprom(options);
}
