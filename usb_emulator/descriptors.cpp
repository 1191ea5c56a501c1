/*
 * Builds the bytes that tell a host what a chip is, and turns string descriptors back into text.
 * Descriptors and OtherSpeedConfiguration both go through Configuration, passing only a different
 * type and packet size, so the two speeds list the same interfaces and endpoints. What depends on
 * the chip is worked out from the model on each call, and nothing is kept in between.
 * StringDescriptor answers the indexes that Descriptors hands out.
 */
#include "descriptors.h"

#include <algorithm>

#include "wire.h"

namespace fifo_emulator {

namespace {

const uint16_t kFullSpeedPacket = 64;

// USB sends numbers low byte first: 0x0200 goes out as 0x00, 0x02.
void PutLe16(std::vector<uint8_t> *bytes, uint16_t value)
{
    bytes->push_back(static_cast<uint8_t>(value & 0xFF));
    bytes->push_back(static_cast<uint8_t>(value >> 8));
}

std::vector<uint8_t> Configuration(const ChipModel &model, uint8_t type, uint16_t packetSize)
{
    const Identity identity = IdentityOf(model);
    std::vector<uint8_t> bytes = {9, type};
    // The total length covers this header and, for each channel, an interface (9) and two
    // endpoints (7 each): 32 bytes for one channel, 101 for four. It must change with anything
    // appended below.
    PutLe16(&bytes, static_cast<uint16_t>(9 + model.channels * (9 + 7 + 7)));
    // USB wants bit 7 set in every configuration. A bus-powered chip with remote wakeup gives
    // 0xA0.
    const uint8_t attributes = static_cast<uint8_t>(0x80 | (identity.selfPowered ? 0x40 : 0) |
                                                    (identity.remoteWakeup ? 0x20 : 0));
    bytes.insert(bytes.end(),
                 {static_cast<uint8_t>(model.channels), 1, 0, attributes, identity.maxPower2mA});
    for (int channel = 0; channel < model.channels; ++channel) {
        bytes.insert(bytes.end(), {9, 0x04, static_cast<uint8_t>(channel), 0, 2, 0xFF, 0xFF, 0xFF,
                                   kProductIndex});
        // Each channel takes the next odd IN address and the next even OUT one: 0x81 and 0x02 for
        // channel 0, 0x83 and 0x04 for channel 1.
        bytes.insert(bytes.end(), {7, 0x05, static_cast<uint8_t>(0x81 + 2 * channel), 0x02});
        PutLe16(&bytes, packetSize);
        bytes.push_back(0);
        bytes.insert(bytes.end(), {7, 0x05, static_cast<uint8_t>(0x02 + 2 * channel), 0x02});
        PutLe16(&bytes, packetSize);
        bytes.push_back(0);
    }
    return bytes;
}

} // namespace

std::vector<uint8_t> Descriptors(const ChipModel &model)
{
    const Identity identity = IdentityOf(model);
    std::vector<uint8_t> bytes = {18, 0x01};
    PutLe16(&bytes, 0x0200);
    bytes.insert(bytes.end(), {0x00, 0x00, 0x00, 64});
    PutLe16(&bytes, identity.vendorId);
    PutLe16(&bytes, identity.productId);
    PutLe16(&bytes, model.bcdDevice);
    // Index 0 tells the host there is no such string, matching the false StringDescriptor gives
    // for an empty text. The zero is a uint8_t because a plain 0 would make the choice an int,
    // which the braces refuse to narrow.
    bytes.insert(bytes.end(), {identity.manufacturer.empty() ? uint8_t{0} : kManufacturerIndex,
                               identity.product.empty() ? uint8_t{0} : kProductIndex,
                               identity.serial.empty() ? uint8_t{0} : kSerialIndex, 1});
    const std::vector<uint8_t> configuration =
        Configuration(model, wire::request_codes::kConfigurationDescriptor, wire::kPacketSize);
    bytes.insert(bytes.end(), configuration.begin(), configuration.end());
    return bytes;
}

std::vector<uint8_t> OtherSpeedConfiguration(const ChipModel &model)
{
    return Configuration(model, wire::request_codes::kOtherSpeedConfiguration, kFullSpeedPacket);
}

std::vector<uint8_t> DeviceQualifier()
{
    // As the device descriptor, at the other speed: USB 2.0, the class in
    // the interfaces, a 64-byte control endpoint, one configuration.
    return {10, wire::request_codes::kDeviceQualifier, 0x00, 0x02, 0, 0, 0, 64, 1, 0};
}

bool StringDescriptor(const ChipModel &model, uint8_t index, std::vector<uint8_t> *descriptor)
{
    if (index == 0) {
        *descriptor = LanguagesDescriptor();
        return true;
    }
    // The pointer chosen below points into this local copy, so it must live until the text has
    // been encoded.
    const Identity identity = IdentityOf(model);
    const std::string *text = index == kManufacturerIndex ? &identity.manufacturer
                              : index == kProductIndex    ? &identity.product
                              : index == kSerialIndex     ? &identity.serial
                                                          : nullptr;
    if (text == nullptr || text->empty()) {
        return false;
    }
    *descriptor = StringDescriptorOf(*text);
    return true;
}

std::vector<uint8_t> LanguagesDescriptor()
{
    return {4, wire::request_codes::kStringDescriptor, 0x09, 0x04}; // English (US)
}

std::vector<uint8_t> StringDescriptorOf(const std::string &text)
{
    // The length byte counts itself and the type, then two bytes a character: "AB" gives 6. It can
    // hold texts of up to 126 characters.
    std::vector<uint8_t> descriptor = {static_cast<uint8_t>(2 + 2 * text.size()),
                                       wire::request_codes::kStringDescriptor};
    for (const char c : text) {
        // Going through uint8_t keeps a negative char from being sign-extended: byte 0xE9 becomes
        // the unit 0x00E9, not 0xFFE9.
        PutLe16(&descriptor, static_cast<uint8_t>(c));
    }
    return descriptor;
}

std::string Utf8OfStringDescriptor(const std::vector<uint8_t> &descriptor)
{
    // Neither the length the descriptor claims nor the bytes present may be overrun, so the
    // smaller one ends the text. The loop also leaves out an odd last byte: with an end of 5, only
    // the unit at 2 is read.
    const size_t end = std::min<size_t>(descriptor.empty() ? 0 : descriptor[0], descriptor.size());
    std::vector<uint32_t> units;
    for (size_t at = 2; at + 1 < end; at += 2) {
        units.push_back(static_cast<uint32_t>(descriptor[at] | descriptor[at + 1] << 8));
    }
    std::string text;
    for (size_t at = 0; at < units.size(); ++at) {
        uint32_t code = units[at];
        if (code >= 0xD800 && code <= 0xDFFF) {
            const bool paired = code < 0xDC00 && at + 1 < units.size() && units[at + 1] >= 0xDC00 &&
                                units[at + 1] <= 0xDFFF;
            if (!paired) {
                continue;
            }
            // Stepping past the low half here keeps the loop from meeting it again as a lone
            // surrogate. 0xD83D with 0xDE00 gives 0x1F600, written below as F0 9F 98 80.
            code = 0x10000 + ((code - 0xD800) << 10) + (units[++at] - 0xDC00);
        }
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            // For example, 0xE9 becomes C3 A9.
            text += static_cast<char>(0xC0 | code >> 6);
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text += static_cast<char>(0xE0 | code >> 12);
            text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | code >> 18);
            text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

std::string ManufacturerString(const ChipModel &model) { return IdentityOf(model).manufacturer; }

std::string ProductString(const ChipModel &model) { return IdentityOf(model).product; }

std::string SerialString(const ChipModel &model) { return IdentityOf(model).serial; }

} // namespace fifo_emulator
