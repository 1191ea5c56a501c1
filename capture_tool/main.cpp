/*
 * Parses the command line into a CaptureOptions and either answers at once with the help, the
 * version or a usage line, or runs the capture, whose status becomes the process's exit status.
 */
#include <cstdio>

#include "capture_run.h"
#include "fifo_setup/process_services.h"
#include "option_table.h"
#include "options.h"
#include "platform.h"
#include "reports.h"

int main(int argc, char **argv)
{
    const bool standardOutputOpen = StandardOutputIsOpen();
    PrepareProcess();
    CaptureOptions options;
    options.standardOutputOpen = standardOutputOpen;
    // Set before parsing, so that --serial replaces it and its absence leaves the built-in board.
    options.serial = FIFO_CAPTURE_DEFAULT_SERIAL;
    char message[160];
    switch (ParseOptions(argc, argv, &options, message, sizeof message)) {
    case ParseOutcome::Help:
        std::fputs(command_line::HelpText(CaptureTool()).c_str(), stdout);
        return kCaptureDone;
    case ParseOutcome::Version:
        std::printf("fifo-capture %s\n", FIFO_CAPTURE_VERSION);
        return kCaptureDone;
    case ParseOutcome::Usage:
        std::fputs(command_line::UsageLine(CaptureTool(), message).c_str(), stderr);
        return kCaptureUsage;
    case ParseOutcome::Run:
        break;
    }
    SetDeviceReportsShown(!options.quiet);
    return RunCapture(options);
}
