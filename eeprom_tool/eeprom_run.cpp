/*
 * Carries one run from the opened board to the exit status. RunEeprom checks the serial, opens the
 * board, reads its image once and hands that image to Act, which picks the report, the change, the
 * restore or the dump. Failures go to stderr through Say and results to stdout, so the two can be
 * told apart. Once a board is open, every path leads back to the one FT_Close at the end.
 */
#include "eeprom_run.h"
#include "status_text.h"

#include <cstdio>

#include "board_eeprom.h"
#include "board_open.h"
#include "board_report.h"
#include "board_serial.h"
#include "eeprom_change.h"
#include "exit_status.h"
#include "image_file.h"

using eeprom_codec::Image;

namespace {

void Say(const std::string &text) { std::fprintf(stderr, "fifo-eeprom: %s\n", text.c_str()); }

void Print(const std::string &line) { std::printf("%s\n", line.c_str()); }

// The status is returned whether or not there is a failure text; the text only adds the line on
// stderr.
int Finish(const ChangeOutcome &outcome)
{
    if (!outcome.failure.empty()) {
        Say(outcome.failure);
    }
    return outcome.status;
}

// Reads the file before anything else, so one that cannot be read ends the run with the board
// untouched. saved is what the file holds, current what the board holds.
int Restore(const OpenedBoard &board, const EepromOptions &options, const Image &current)
{
    Image saved;
    // No part size is passed, so a file of any whole part is taken here; the size asked for
    // travels on in the request.
    const std::string why = eeprom_codec::ReadImageFile(options.file, &saved);
    if (!why.empty()) {
        Say(options.file + ": " + why + "; nothing written");
        return kChangeFailed;
    }
    RestoreRequest request;
    request.file = options.file;
    request.serial = options.serial;
    request.backupFile = options.backupFile;
    request.otherSerial = options.otherSerial;
    request.eepromWords = options.eepromWords;
    const ChangeOutcome outcome = RestoreImage(board, request, saved, current, Print);
    // A ready outcome with nothing in written gets no replug line.
    if (outcome.status == kReady && !outcome.written.empty()) {
        Print("restored from " + options.file + ": unplug and replug the board");
    }
    return Finish(outcome);
}

int Dump(const EepromOptions &options, const Image &current)
{
    // Existing::Keep makes a dump refuse a path already taken, so an earlier backup cannot be lost
    // to it.
    const std::string why =
        eeprom_codec::WriteImageFile(options.file, current, eeprom_codec::Existing::Keep);
    if (!why.empty()) {
        Say(options.file + " could not be written: " + why);
        return kChangeFailed;
    }
    std::printf("%zu words written to %s\n", current.size(), options.file.c_str());
    return kReady;
}

int Act(const OpenedBoard &board, const EepromOptions &options, const Image &current)
{
    switch (options.action) {
    case EepromAction::Check:
        // board.chip means something only when the board was opened by description; otherwise it
        // still has its default, Ft232h, and null is passed instead.
        return ReportBoard(options.serial, current,
                           board.description.empty() ? nullptr : &board.chip);
    // The braces give request its own scope; without them the later case labels would jump over
    // its initialisation.
    case EepromAction::SetFifo: {
        SetFifoRequest request;
        request.serial = options.serial;
        request.backupFile = options.backupFile;
        request.init = options.init;
        request.chip = options.chip;
        request.eepromWords = options.eepromWords;
        return Finish(SetFifoMode(board, request, current, Print));
    }
    case EepromAction::Restore:
        return Restore(board, options, current);
    case EepromAction::Dump:
        return Dump(options, current);
    }
    return kUsage;
}

} // namespace

int RunEeprom(const EepromOptions &options)
{
    // This tool writes a serial as ASCII only, so no other text names a
    // board as it was set.
    if (!eeprom_codec::IsAsciiText(options.serial)) {
        Say("the serial \"" + options.serial +
            "\" is not printable ASCII, the only text a serial is written as");
        return kUsage;
    }
    // When this fails there is no open handle, so the return below needs no FT_Close.
    const OpenedBoard board = OpenBoard(options.serial);
    if (board.status != FT_OK) {
        Say("no device with serial " + options.serial + " could be opened (" +
            status_text::StatusName(board.status) + "), nor a board with a blank EEPROM");
        std::fputs(WhyNotOpened(ListDevices(), options.serial, "fifo-eeprom").c_str(), stderr);
        return kNotOpened;
    }
    // A description is set only when the open by serial found no device, so the user is told that
    // the board in use does not show the serial asked for.
    if (!board.description.empty()) {
        Print("no device has serial " + options.serial +
              "; opened the board that shows no "
              "serial by its description \"" +
              board.description + "\", as a chip with a blank or unreadable EEPROM shows itself");
    }
    Image current;
    EepromFailure failure;
    // This value stands when the read fails; only Act replaces it.
    int status = kEepromUnusable;
    if (!ReadImage(board.handle, &current, &failure)) {
        Say("the EEPROM could not be read: " + failure.call + " failed with " +
            status_text::StatusName(failure.status));
    } else {
        status = Act(board, options, current);
    }
    FT_Close(board.handle);
    return status;
}
