// Reads the fields out of an image.
#include "channel_bits.h"
#include "layout.h"
#include "strings.h"

namespace eeprom_codec {

// Collects everything in a local copy and hands it over at the end, so a failure leaves *fields
// untouched. The checksum is not tested, which lets Encode decode an image that is not sealed yet.
std::string Decode(Chip chip, const Image &image, Fields *fields)
{
    if (!IsSupportedSize(image.size())) {
        return "the image is neither 64 nor 128 words";
    }
    if (IsBlank(image)) {
        return "the EEPROM is blank";
    }
    const ImageLayout &bits = layout::LayoutOf(chip);
    Fields decoded;
    const uint16_t channelWord = image[layout::kChannelWord];
    for (int index = 0; index < ChannelCount(chip); ++index) {
        // Channel B of an FT2232H sits 8 bits up, so 0x0801 shifted by 8 gives 0x08: type UART
        // with the VCP bit set.
        const int shift = index * bits.channelShift;
        Channel channel;
        if (!channel_bits::TypeOf(bits, static_cast<uint16_t>(channelWord >> shift),
                                  &channel.type)) {
            return std::string("channel ") + static_cast<char>('A' + index) +
                   " has a type this chip does not know";
        }
        channel.driver = (channelWord >> shift & bits.vcpBit) != 0 ? Driver::Vcp : Driver::D2xx;
        decoded.channels.push_back(channel);
    }
    decoded.vendorId = image[layout::kVendorIdWord];
    decoded.productId = image[layout::kProductIdWord];
    decoded.release = image[layout::kReleaseWord];
    const uint16_t power = image[layout::kPowerWord];
    decoded.selfPowered = (power & layout::kSelfPoweredBit) != 0;
    decoded.remoteWakeup = (power & layout::kRemoteWakeupBit) != 0;
    // The high byte counts in units of 2 mA: 0x32 is 50, so 100 mA.
    decoded.maxPowerMa = (power >> 8) * 2;
    // The strings are read in turn, and the first one that fails gives the reason returned.
    std::string why = strings::Read(image, layout::kManufacturerPointerWord, &decoded.manufacturer);
    if (why.empty()) {
        why = strings::Read(image, layout::kProductPointerWord, &decoded.product);
    }
    if (why.empty()) {
        why = strings::Read(image, layout::kSerialPointerWord, &decoded.serial);
    }
    if (!why.empty()) {
        return why;
    }
    *fields = decoded;
    return "";
}

} // namespace eeprom_codec
