// Each simulated device's EEPROM: the scenario's image, or the one its file
// holds, 128 words as a 93C56 has.
#include <cstdio>

#include "eeprom_codec.h"
#include "sim_state.h"

namespace fifo_sim {

namespace {

eeprom_codec::Chip CodecChip(ChipKind kind)
{
    return kind == ChipKind::Ft2232h ? eeprom_codec::Chip::Ft2232h : eeprom_codec::Chip::Ft232h;
}

std::vector<uint16_t> ScenarioImage(const Device &device)
{
    const EepromImage kind = device.eepromGiven ? device.image : GetState().eepromImage;
    if (kind == EepromImage::Blank) {
        return std::vector<uint16_t>(eeprom_codec::kImageWords, 0xFFFF);
    }
    const eeprom_codec::NewBoard wanted =
        eeprom_codec::FtdiBoard(CodecChip(device.kind), device.serial,
                                kind == EepromImage::Fifo ? eeprom_codec::ChannelType::Fifo245
                                                          : eeprom_codec::ChannelType::Uart);
    return eeprom_codec::DefaultImage(CodecChip(device.kind), wanted);
}

// A chip's channels all reach its one EEPROM, which channel A's entry keeps.
Device &EepromHolder(Device &device) { return *(&device - device.channel); }

uint32_t UsbId(uint16_t vendorId, uint16_t productId)
{
    return static_cast<uint32_t>(vendorId) << 16 | productId;
}

// Little-endian words, as a dump of the chip's EEPROM reads.
bool ReadFile(const std::string &path, std::vector<uint16_t> *image)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    unsigned char bytes[2 * eeprom_codec::kImageWords];
    const size_t count = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    // A file shorter than a full image counts as no image, and bytes past the full size are not
    // looked at.
    if (count != sizeof bytes) {
        return false;
    }
    image->assign(eeprom_codec::kImageWords, 0);
    for (size_t word = 0; word < image->size(); ++word) {
        (*image)[word] = static_cast<uint16_t>(bytes[2 * word] | bytes[2 * word + 1] << 8);
    }
    return true;
}

} // namespace

std::vector<uint16_t> &EepromOf(Device &entry)
{
    Device &device = EepromHolder(entry);
    if (device.eeprom.empty()) {
        const std::string &path = GetState().eepromFile;
        if (path.empty() || !ReadFile(path, &device.eeprom)) {
            device.eeprom = ScenarioImage(device);
        }
    }
    return device.eeprom;
}

void PowerUp(Device &device)
{
    if (device.poweredUp) {
        return;
    }
    device.poweredUp = true;
    const eeprom_codec::NewBoard ftdi = eeprom_codec::FtdiBoard(
        CodecChip(device.kind), device.serial, eeprom_codec::ChannelType::Fifo245);
    device.usbId = UsbId(ftdi.vendorId, ftdi.productId);
    const std::vector<uint16_t> &image = EepromOf(device);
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
        product = eeprom_codec::UnprogrammedProduct(CodecChip(device.kind));
    }
    // Each channel of a multi-channel chip is named by its letter after the
    // serial, and after a blank after the description; a chip with no
    // serial leaves every channel without one.
    if (ChannelCount(device.kind) > 1) {
        const char letter = static_cast<char>('A' + device.channel);
        device.shownSerial = serial.empty() ? serial : serial + letter;
        device.description = product + " " + letter;
    } else {
        device.shownSerial = serial;
        device.description = product;
    }
}

// Rewrites the whole file from device.eeprom, which must already hold kImageWords words. Without a
// path there is nothing to keep, and that counts as success.
bool KeepEeprom(const Device &device)
{
    const std::string &path = GetState().eepromFile;
    if (path.empty()) {
        return true;
    }
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    unsigned char bytes[2 * eeprom_codec::kImageWords];
    for (size_t word = 0; word < eeprom_codec::kImageWords; ++word) {
        bytes[2 * word] = static_cast<unsigned char>(device.eeprom[word] & 0xFF);
        bytes[2 * word + 1] = static_cast<unsigned char>(device.eeprom[word] >> 8);
    }
    const bool written = std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
    // The close comes first in the test so that it happens even after a short write; buffered
    // bytes may also fail only here.
    return std::fclose(file) == 0 && written;
}

} // namespace fifo_sim
