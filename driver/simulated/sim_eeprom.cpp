// Each simulated device's EEPROM: the scenario's image, or the one its file
// holds, as many words as the scenario's part has (a 93C56's 128 unless
// eeprom-size= says).
#include <algorithm>

#include "eeprom_codec.h"
#include "eeprom_image_file.h"
#include "sim_state.h"

namespace fifo_sim {

namespace {

std::vector<uint16_t> ScenarioImage(const Device &device)
{
    return eeprom_codec::MakeBuiltInImage(
        device.kind, device.eepromGiven ? device.image : GetState().eepromImage, device.serial,
        GetState().eepromWords);
}

// A chip's channels all reach its one EEPROM, which channel A's entry keeps.
Device &EepromHolder(Device &device) { return *(&device - device.channel); }

uint32_t UsbId(uint16_t vendorId, uint16_t productId)
{
    return static_cast<uint32_t>(vendorId) << 16 | productId;
}

} // namespace

std::vector<uint16_t> &EepromOf(Device &entry)
{
    Device &device = EepromHolder(entry);
    if (device.eeprom.empty()) {
        const std::string &path = GetState().eepromFile;
        if (path.empty() ||
            !eeprom_codec::ReadImageFile(path, &device.eeprom, GetState().eepromWords).empty()) {
            device.eeprom = ScenarioImage(device);
        }
    }
    return device.eeprom;
}

uint16_t *EepromWord(Device &device, uint32_t offset)
{
    std::vector<uint16_t> &eeprom = EepromOf(device);
    return eeprom.empty() ? nullptr : &eeprom[offset % eeprom.size()];
}

void PowerUp(Device &device)
{
    if (device.poweredUp) {
        return;
    }
    device.poweredUp = true;
    const eeprom_codec::NewBoard ftdi =
        eeprom_codec::FtdiBoard(device.kind, device.serial, eeprom_codec::ChannelType::Fifo245);
    device.usbId = UsbId(ftdi.vendorId, ftdi.productId);
    // The chip reads the first 128 words of a 93C66 as its image.
    const std::vector<uint16_t> &part = EepromOf(device);
    const std::vector<uint16_t> image(
        part.begin(), part.begin() + static_cast<std::ptrdiff_t>(
                                         std::min(part.size(), eeprom_codec::kImageWords)));
    std::string serial;
    std::string product;
    eeprom_codec::Chip chip = eeprom_codec::Chip::Ft232h;
    eeprom_codec::Fields fields;
    if (image.empty()) {
        // A serial longer than an EEPROM holds: the device shows the
        // scenario's serial, as a chip whose strings come from elsewhere.
        serial = device.serial;
        product = ftdi.product;
    } else if (!eeprom_codec::IsBlank(image) && eeprom_codec::ChecksumHolds(image) &&
               eeprom_codec::ChipOfImage(image, &chip) &&
               eeprom_codec::Decode(chip, image, &fields).empty()) {
        serial = fields.serial;
        product = fields.product;
        device.usbId = UsbId(fields.vendorId, fields.productId);
    } else {
        product = eeprom_codec::UnprogrammedProduct(device.kind);
    }
    // Each channel of a multi-channel chip is named by its letter after the
    // serial, and after a blank after the description; a chip with no
    // serial leaves every channel without one.
    if (eeprom_codec::ChannelCount(device.kind) > 1) {
        const char letter = static_cast<char>('A' + device.channel);
        device.shownSerial = serial.empty() ? serial : serial + letter;
        device.description = product + " " + letter;
    } else {
        device.shownSerial = serial;
        device.description = product;
    }
}

bool KeepEeprom(const Device &device)
{
    const std::string &path = GetState().eepromFile;
    if (path.empty()) {
        return true;
    }
    return eeprom_codec::WriteImageFile(path, device.eeprom, eeprom_codec::Existing::Replace)
        .empty();
}

} // namespace fifo_sim
