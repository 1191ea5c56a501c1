/*
 * Builds USB descriptors as raw bytes from the model's identity. Configuration serves both speeds,
 * which differ only in type byte and packet size, and Descriptors puts the device descriptor in
 * front of it. StringDescriptor finds a text by the indexes that the device descriptor gives. No
 * state is kept, so the same model gives the same bytes.
 */
#include "descriptors.h"

#include "wire.h"

namespace fifo_emulator {

namespace {

const uint16_t kFullSpeedPacket = 64;

void PutLe16(std::vector<uint8_t> *bytes, uint16_t value)
{
    bytes->push_back(static_cast<uint8_t>(value & 0xFF));
    bytes->push_back(static_cast<uint8_t>(value >> 8));
}

std::vector<uint8_t> Configuration(const ChipModel &model, uint8_t type, uint16_t packetSize)
{
    const Identity identity = IdentityOf(model);
    std::vector<uint8_t> bytes = {9, type};
    // The total length: 9 bytes of header and, for each channel, an interface of 9 and two
    // endpoints of 7. Two channels give 9 + 2 * 23 = 55. It must match what is appended below, as
    // hosts read this much.
    PutLe16(&bytes, static_cast<uint16_t>(9 + model.channels * (9 + 7 + 7)));
    // Bit 7 is set in any USB 2.0 configuration; self power and remote wakeup together make it
    // 0xE0.
    const uint8_t attributes = static_cast<uint8_t>(0x80 | (identity.selfPowered ? 0x40 : 0) |
                                                    (identity.remoteWakeup ? 0x20 : 0));
    bytes.insert(bytes.end(),
                 {static_cast<uint8_t>(model.channels), 1, 0, attributes, identity.maxPower2mA});
    for (int channel = 0; channel < model.channels; ++channel) {
        bytes.insert(bytes.end(), {9, 0x04, static_cast<uint8_t>(channel), 0, 2, 0xFF, 0xFF, 0xFF,
                                   kProductIndex});
        // Channel 1 gets 0x83 here and 0x04 below. ControlResponder::ChannelOfEndpoint undoes this
        // numbering, so the two must change together.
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
    // Index 0 tells the host that there is no such string, in step with StringDescriptor, which
    // refuses an empty text.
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
    const Identity identity = IdentityOf(model);
    // The pointer leads into the local identity, which must live until the text is encoded.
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
    // The length byte counts itself, the type and two bytes a character: "AB" gives 6. It has room
    // for 126 characters at most.
    std::vector<uint8_t> descriptor = {static_cast<uint8_t>(2 + 2 * text.size()),
                                       wire::request_codes::kStringDescriptor};
    for (const char c : text) {
        // The cast stops a negative char from being sign-extended: 0xE9 goes out as E9 00, not E9
        // FF.
        PutLe16(&descriptor, static_cast<uint8_t>(c));
    }
    return descriptor;
}

std::string ManufacturerString(const ChipModel &model) { return IdentityOf(model).manufacturer; }

std::string ProductString(const ChipModel &model) { return IdentityOf(model).product; }

std::string SerialString(const ChipModel &model) { return IdentityOf(model).serial; }

} // namespace fifo_emulator
