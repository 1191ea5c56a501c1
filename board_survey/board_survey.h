// The boards on the bus as the driver lists them, one per chip: a
// dual-channel chip's two entries make one board. For each, what keeps it
// from streaming, if anything, and the step that fixes it. Channel A is
// opened to read its EEPROM and closed again; nothing is written.
#ifndef FIFO_BOARD_SURVEY_H
#define FIFO_BOARD_SURVEY_H

#include <string>
#include <vector>

#include "ftd2xx_api.h"

namespace board_survey {

// Who holds channel A, the one that streams.
enum class Holder { Nobody, SerialDriver, OtherProgram };

struct Board {
    std::string serial;      // empty: the chip shows none (a blank EEPROM)
    std::string chip;        // "FT232H", "FT2232H", ...
    std::string description; // the board's own, without a channel's letter
    // Each channel's name as FT_OpenEx takes it: its serial (SERIALA,
    // SERIALB on a dual-channel chip), or its description where it has none;
    // none where the driver shows neither (another program holds it).
    std::vector<std::string> channels;
    std::string location; // "1-2": bus and ports, as sysfs names the device
    // Channel A as its EEPROM sets it: "245 FIFO", "UART" (or another
    // channel type), "blank", "checksum bad", "unknown layout"; "unknown"
    // when it could not be read, "unsupported" for a chip with no 245 FIFO.
    std::string mode;
    Holder holder = Holder::Nobody;
    std::string tty; // the serial driver's /dev/ttyUSBn, when it shows one
    // The driver takes channel A from the serial driver at open and gives
    // it back at close, so that holder is in nobody's way.
    bool takenAtOpen = false;
    bool access = true; // this user may open the device
    std::string node;   // the device node looked at, when there is one
    bool ready = false; // opens and streams as it is
    std::string next;   // the step that makes it ready; empty when it is
};

struct Options {
    // The driver takes channel A from the kernel's serial driver at open
    // and gives it back at close (the libftdi adapter), so ftdi_sio stands
    // in nobody's way.
    bool driverTakesSerialDriver = false;
    // Where the system's /sys and /dev are looked for; empty: at the root.
    std::string hostRoot;
};

// The options of this build's driver.
Options BuildOptions();

struct Survey {
    FT_STATUS status = FT_OK; // of the device list; the boards are empty unless FT_OK
    std::string failedCall;   // the list call that failed
    std::vector<Board> boards;
};

// The boards in the order of their locations.
Survey SurveyBus(const Options &options);

// The list's entries, grouped into boards: the index of each board's first
// entry and its count. A multi-channel chip's entries stand together, in
// the order A, B, ..., named by one serial (or, blank, one description)
// with the letter added.
struct Group {
    size_t first;
    size_t count;
};
std::vector<Group> GroupChannels(const std::vector<FT_DEVICE_LIST_INFO_NODE> &entries);

// The words a line and the JSON give for the holder.
const char *HolderName(Holder holder);

} // namespace board_survey

#endif
