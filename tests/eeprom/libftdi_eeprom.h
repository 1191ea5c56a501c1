// libftdi's own EEPROM encoder and decoder, with no device attached, as the
// reference the codec is checked against.
#ifndef FIFO_TEST_LIBFTDI_EEPROM_H
#define FIFO_TEST_LIBFTDI_EEPROM_H

#include <ftdi.h>
#include <string>
#include <vector>

#include "eeprom_codec.h"

class LibftdiEeprom {
public:
    // An EEPROM of the given type word (0x46: 64 words, 0x56: 128) on the chip.
    LibftdiEeprom(eeprom_codec::Chip chip, int eepromType);
    ~LibftdiEeprom();
    LibftdiEeprom(const LibftdiEeprom &) = delete;
    LibftdiEeprom &operator=(const LibftdiEeprom &) = delete;

    void Set(ftdi_eeprom_value name, int value);
    int Get(ftdi_eeprom_value name);
    // libftdi's image of its defaults and whatever was Set since.
    eeprom_codec::Image Build(const std::string &manufacturer, const std::string &product,
                              const std::string &serial);
    // 0 when libftdi decodes the image and its checksum holds.
    int Decode(const eeprom_codec::Image &image);
    // Manufacturer, product and serial, as libftdi last decoded or was given them.
    std::vector<std::string> Strings();

private:
    ftdi_context *context_;
    int eepromType_;
};

#endif
