#include "board_report.h"

#include <cstdio>

#include "exit_status.h"

using eeprom_codec::ChannelType;
using eeprom_codec::Chip;

bool ChipOfImage(const eeprom_codec::Image &image, Chip *chip)
{
    struct Known {
        Chip chip;
        uint16_t release;
        uint16_t productId;
    };
    const Known known[] = {{Chip::Ft232h, 0x0900, 0x6014}, {Chip::Ft2232h, 0x0700, 0x6010}};
    if (image.size() < 4) {
        return false;
    }
    for (const Known &k : known) {
        if (image[3] == k.release) {
            *chip = k.chip;
            return true;
        }
    }
    for (const Known &k : known) {
        if (image[2] == k.productId) {
            *chip = k.chip;
            return true;
        }
    }
    return false;
}

namespace {

void Row(const char *name, const std::string &value)
{
    std::printf("%-14s %s\n", name, value.c_str());
}

int Verdict(int status, const std::string &text)
{
    std::printf("verdict: %s\n", text.c_str());
    return status;
}

} // namespace

int ReportBoard(const std::string &serial, const eeprom_codec::Image &image)
{
    const std::string fix = "fifo-eeprom --serial " + serial + " --set-fifo";
    Chip chip = Chip::Ft232h;
    const bool known = ChipOfImage(image, &chip);
    const bool blank = eeprom_codec::IsBlank(image);
    const bool checksum = eeprom_codec::ChecksumHolds(image);
    Row("chip", known ? eeprom_codec::ChipName(chip) : "not known from the EEPROM");
    Row("EEPROM", std::to_string(image.size()) + " words, " +
                      (blank      ? "blank"
                       : checksum ? "checksum good"
                                  : "checksum FAILS"));
    if (blank) {
        return Verdict(kEepromUnusable,
                       "the EEPROM is blank; write a complete image with '" + fix +
                           " --init --chip ft232h' (or ft2232h), then replug the board");
    }
    if (!known) {
        return Verdict(kEepromUnusable, "the image names no FT232H or FT2232H; nothing is changed");
    }
    eeprom_codec::Fields fields;
    const std::string why = eeprom_codec::Decode(chip, image, &fields);
    if (!why.empty()) {
        return Verdict(kEepromUnusable, "the image cannot be read: " + why + "; '" + fix +
                                            " --init' writes a complete one");
    }
    char ids[32];
    std::snprintf(ids, sizeof ids, "%04x:%04x", fields.vendorId, fields.productId);
    Row("vendor:product", ids);
    Row("manufacturer", fields.manufacturer);
    Row("product", fields.product);
    Row("serial", fields.serial);
    Row("power", std::string(fields.selfPowered ? "self" : "bus") + " powered, " +
                     std::to_string(fields.maxPowerMa) + " mA, remote wakeup " +
                     (fields.remoteWakeup ? "on" : "off"));
    for (size_t index = 0; index < fields.channels.size(); ++index) {
        const std::string name = std::string("channel ") + static_cast<char>('A' + index);
        Row(name.c_str(), std::string(eeprom_codec::ChannelTypeName(fields.channels[index].type)) +
                              ", " + eeprom_codec::DriverName(fields.channels[index].driver) +
                              " driver");
    }
    if (!checksum) {
        return Verdict(kEepromUnusable, "the EEPROM fails its checksum, so the chip ignores it; '" +
                                            fix + " --init' writes a complete image");
    }
    if (fields.channels[0].type != ChannelType::Fifo245) {
        return Verdict(kNotFifo, std::string("channel A is set for ") +
                                     eeprom_codec::ChannelTypeName(fields.channels[0].type) +
                                     ", not 245 FIFO: run '" + fix + "', then replug the board");
    }
    return Verdict(kReady, "ready for synchronous FIFO mode");
}
