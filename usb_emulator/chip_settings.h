// Everything a chip is built from, as one value: fifo-emulate fills it from
// its command line, and both transports build the chip from it through
// BuildChip. The in-process chip receives it as text.
#ifndef FIFO_EMULATOR_CHIP_SETTINGS_H
#define FIFO_EMULATOR_CHIP_SETTINGS_H

#include <memory>
#include <string>
#include <vector>

#include "chip_model.h"
#include "emulated_chip.h"
#include "faults.h"
#include "stream.h"

namespace fifo_emulator {

extern const char *const kDefaultSerial; // the serial the tools were built with

struct ChipSettings {
    std::string chipName = "ft232h"; // or "ft2232h"
    std::string serial = kDefaultSerial;
    Stream stream{Source::Counter};
    std::vector<FaultRule> faults;
    bool scatterGather = true;
    eeprom_codec::BuiltInImage eeprom = eeprom_codec::BuiltInImage::Fifo;
    // A raw image the board's EEPROM holds instead; its words.
    std::vector<uint16_t> eepromImage;
    // The EEPROM part's words: a 93C46 (64), 93C56 (128) or 93C66 (256).
    size_t eepromWords = eeprom_codec::kImageWords;
    // Milliseconds after an unplug that the board comes back; -1: never.
    int64_t replugAfterMs = -1;
};

// A board the in-process chip answers: its device node and its settings.
struct NodeSettings {
    std::string node;
    ChipSettings settings;
};

// The chip as the settings have it come up.
ChipModel ModelOf(const ChipSettings &settings);
std::unique_ptr<EmulatedChip> BuildChip(const ChipSettings &settings);

// The settings as text and back, one setting a line.
std::string SettingsText(const ChipSettings &settings);
bool ParseSettingsText(const std::string &text, ChipSettings *settings, std::string *error);
// Every board's, each led by a line naming its device node.
std::string BoardsText(const std::vector<NodeSettings> &boards);
bool ParseBoardsText(const std::string &text, std::vector<NodeSettings> *boards,
                     std::string *error);

} // namespace fifo_emulator

#endif
