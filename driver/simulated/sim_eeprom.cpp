// Each simulated device's EEPROM: the scenario's image, or the one its file
// holds, as many words as the scenario's part has (a 93C56's 128 unless
// eeprom-size= says).
#include <algorithm>
#include <cstdio>

#include "eeprom_codec.h"
#include "sim_state.h"

namespace fifo_sim {

namespace {

eeprom_codec::Chip CodecChip(ChipKind kind)
{
    return kind == ChipKind::Ft2232h ? eeprom_codec::Chip::Ft2232h : eeprom_codec::Chip::Ft232h;
}

// An image as the part holds it: a 93C66 has words past the 128 of the
// image, erased. An image too long for the part is none.
std::vector<uint16_t> PartOf(std::vector<uint16_t> image)
{
    const size_t words = GetState().eepromWords;
    if (image.empty() || image.size() > words) {
        return std::vector<uint16_t>();
    }
    image.resize(words, 0xFFFF);
    return image;
}

std::vector<uint16_t> ScenarioImage(const Device &device)
{
    const EepromImage kind = device.eepromGiven ? device.image : GetState().eepromImage;
    const size_t words = GetState().eepromWords;
    if (kind == EepromImage::Blank) {
        return std::vector<uint16_t>(words, 0xFFFF);
    }
    const eeprom_codec::NewBoard wanted =
        eeprom_codec::FtdiBoard(CodecChip(device.kind), device.serial,
                                kind == EepromImage::Fifo ? eeprom_codec::ChannelType::Fifo245
                                                          : eeprom_codec::ChannelType::Uart);
    return PartOf(eeprom_codec::DefaultImage(CodecChip(device.kind), wanted,
                                             std::min(words, eeprom_codec::kImageWords)));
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
    std::vector<unsigned char> bytes(2 * GetState().eepromWords + 1);
    const size_t count = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    if (count + 1 != bytes.size()) {
        return false;
    }
    image->assign(GetState().eepromWords, 0);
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
    const eeprom_codec::NewBoard ftdi = eeprom_codec::FtdiBoard(
        CodecChip(device.kind), device.serial, eeprom_codec::ChannelType::Fifo245);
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
    std::vector<unsigned char> bytes(2 * device.eeprom.size());
    for (size_t word = 0; word < device.eeprom.size(); ++word) {
        bytes[2 * word] = static_cast<unsigned char>(device.eeprom[word] & 0xFF);
        bytes[2 * word + 1] = static_cast<unsigned char>(device.eeprom[word] >> 8);
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

} // namespace fifo_sim
