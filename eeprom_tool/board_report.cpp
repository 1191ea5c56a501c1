/*
 * Turns one EEPROM image into a printed table and a verdict, and returns the exit status that goes
 * with the verdict. ReportBoard tests from the most basic trouble up: blank, unknown chip,
 * undecodable, bad checksum, then channel A's type. The first that applies ends the run through
 * Verdict, so the table may stop after its first two rows. Nothing is written to the board.
 */
#include "board_report.h"

#include <cstdio>

#include "board_eeprom.h"
#include "exit_status.h"
#include "number_text.h"

using eeprom_codec::ChannelType;
using eeprom_codec::Chip;
using eeprom_codec::ChipOfImage;

namespace {

// The name column is 14 wide, the length of "vendor:product", the longest name passed here.
void Row(const char *name, const std::string &value)
{
    std::printf("%-14s %s\n", name, value.c_str());
}

// Hands the status back so that each exit of ReportBoard prints its verdict and returns in one
// statement.
int Verdict(int status, const std::string &text)
{
    std::printf("verdict: %s\n", text.c_str());
    return status;
}

} // namespace

int ReportBoard(const std::string &serial, const eeprom_codec::Image &image,
                const eeprom_codec::Chip *shownChip)
{
    // The verdicts add their options to this text, such as " --init", so the serial the user asked
    // for carries over.
    const std::string fix = "fifo-eeprom --serial " + serial + " --set-fifo";
    Chip chip = Chip::Ft232h;
    const bool known = ChipOfImage(image, &chip);
    const bool blank = eeprom_codec::IsBlank(image);
    const bool checksum = eeprom_codec::ChecksumHolds(image);
    // The image's own answer goes first; the chip seen on opening serves only where the image
    // names none.
    Row("chip", known ? std::string(eeprom_codec::ChipName(chip))
                : shownChip != nullptr
                    ? std::string(eeprom_codec::ChipName(*shownChip)) + ", by its description"
                    : std::string("not known from the EEPROM"));
    Row("EEPROM", std::to_string(image.size()) + " words, " +
                      (blank      ? "blank"
                       : checksum ? "checksum good"
                                  : "checksum FAILS"));
    if (blank) {
        // Without a chip from the description, the suggested command must name one itself.
        const std::string chipOption = shownChip != nullptr ? "" : " --chip ft232h";
        return Verdict(kEepromUnusable, "the EEPROM is blank; write a complete image with '" + fix +
                                            " --init" + chipOption + " --size WORDS' (" +
                                            (shownChip != nullptr ? "" : "or --chip ft2232h; ") +
                                            PartSizes() + "), then replug the board");
    }
    // Decode needs the chip, so an image that names none ends here even when shownChip is given.
    if (!known) {
        return Verdict(kEepromUnusable, "the image names no FT232H or FT2232H; nothing is changed");
    }
    eeprom_codec::Fields fields;
    const std::string why = eeprom_codec::Decode(chip, image, &fields);
    if (!why.empty()) {
        return Verdict(kEepromUnusable, "the image cannot be read: " + why + "; '" + fix +
                                            " --init' writes a complete one");
    }
    Row("vendor:product", number_text::HexDigits(fields.vendorId, 4) + ":" +
                              number_text::HexDigits(fields.productId, 4));
    Row("manufacturer", fields.manufacturer);
    Row("product", fields.product);
    Row("serial", fields.serial);
    Row("power", std::string(fields.selfPowered ? "self" : "bus") + " powered, " +
                     std::to_string(fields.maxPowerMa) + " mA, remote wakeup " +
                     (fields.remoteWakeup ? "on" : "off"));
    // Index 0 gives "channel A", index 1 "channel B".
    for (size_t index = 0; index < fields.channels.size(); ++index) {
        const std::string name = std::string("channel ") + static_cast<char>('A' + index);
        Row(name.c_str(), std::string(eeprom_codec::ChannelTypeName(fields.channels[index].type)) +
                              ", " + eeprom_codec::DriverName(fields.channels[index].driver) +
                              " driver");
    }
    // Tested only after the rows are printed, since Decode does not look at the checksum: the
    // settings still show for an image the chip ignores.
    if (!checksum) {
        return Verdict(kEepromUnusable, "the EEPROM fails its checksum, so the chip ignores it; '" +
                                            fix + " --init' writes a complete image");
    }
    // Only channel A decides readiness; a channel B of another type does not change the verdict.
    if (fields.channels[0].type != ChannelType::Fifo245) {
        return Verdict(kNotFifo, std::string("channel A is set for ") +
                                     eeprom_codec::ChannelTypeName(fields.channels[0].type) +
                                     ", not 245 FIFO: run '" + fix + "', then replug the board");
    }
    return Verdict(kReady, "ready for synchronous FIFO mode");
}
