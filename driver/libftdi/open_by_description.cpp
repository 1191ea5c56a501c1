/*
 * Opens a device by trying each chip model in turn, moving to the next only while nothing was
 * found. How a description splits into product string and channel depends on the model's channel
 * count, so ChannelNamed does it anew for each. The interface must be set in the context before
 * the open, because libftdi claims the one set there. The last result decides the status and the
 * diagnostic.
 */
#include "open_by_description.h"

#include <string>

#include "chip_models.h"
#include "diagnostics.h"

namespace fifo_libftdi {

namespace {

// What ftdi_usb_open_desc returns besides ftdi_usb_open_dev's own codes.
const int kNotFound = -3;
const int kOpenRefused = -4;
const int kClaimRefused = -5;

// The product string and channel that description names on a chip with
// the given number of channels; false when it cannot name one there.
bool ChannelNamed(const std::string &description, int channels, std::string *product, int *channel)
{
    // The whole text is the product string here, even if it ends in a blank and a letter.
    if (channels == 1) {
        *product = description;
        *channel = 0;
        return true;
    }
    const size_t length = description.size();
    // The shortest possible name is one character, a blank and the letter.
    if (length < 3 || description[length - 2] != ' ') {
        return false;
    }
    // With two channels, a final B gives 1 and is taken; C gives 2 and is refused, as is a
    // lower-case a, which gives 32.
    const int letter = description[length - 1] - 'A';
    if (letter < 0 || letter >= channels) {
        return false;
    }
    *product = description.substr(0, length - 2);
    *channel = letter;
    return true;
}

} // namespace

FT_STATUS OpenByDescription(ftdi_context *context, const char *description)
{
    int result = kNotFound;
    for (const eeprom_codec::ChipFacts &chip : eeprom_codec::kChips) {
        if (!eeprom_codec::FirstOfProduct(chip)) {
            continue;
        }
        std::string product;
        int channel = 0;
        if (!ChannelNamed(description, chip.channels, &product, &channel)) {
            continue;
        }
        if (ftdi_set_interface(context, static_cast<ftdi_interface>(INTERFACE_A + channel)) < 0) {
            return FT_OTHER_ERROR;
        }
        // The null serial lets a device match whatever its serial number, or without one.
        result =
            ftdi_usb_open_desc(context, kFtdiVendorId, chip.productId, product.c_str(), nullptr);
        // A refused open also ends the search, so a later model's "not found" cannot hide it.
        if (result != kNotFound) {
            break;
        }
    }
    switch (result) {
    case 0:
        return FT_OK;
    case kNotFound:
        Diagnose("no FTDI device with description \"%s\"", description);
        return FT_DEVICE_NOT_FOUND;
    case kOpenRefused:
    case kClaimRefused:
        Diagnose("the device with description \"%s\" could not be taken: %s. Check the udev "
                 "rule and that no other program or the kernel's serial driver holds it.",
                 description, ftdi_get_error_string(context));
        return FT_DEVICE_NOT_OPENED;
    default:
        Diagnose("the device with description \"%s\" was found but could not be opened: %s",
                 description, ftdi_get_error_string(context));
        return FT_IO_ERROR;
    }
}

} // namespace fifo_libftdi
