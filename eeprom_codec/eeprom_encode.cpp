// Writes the fields into an image, keeping every bit that carries none.
#include "channel_bits.h"
#include "layout.h"
#include "strings.h"

namespace eeprom_codec {

namespace {

std::string EncodeChannels(Chip chip, const Fields &fields, Image *image)
{
    const ImageLayout &bits = layout::LayoutOf(chip);
    // Tested before the loop, which indexes the channels by the chip's own count.
    if (fields.channels.size() != static_cast<size_t>(ChannelCount(chip))) {
        return std::string(ChipName(chip)) + " has " + std::to_string(ChannelCount(chip)) +
               " channel(s)";
    }
    uint16_t word = (*image)[layout::kChannelWord];
    for (int index = 0; index < ChannelCount(chip); ++index) {
        const Channel &channel = fields.channels[static_cast<size_t>(index)];
        uint16_t typeBits = 0;
        if (!channel_bits::TypeBits(bits, channel.type, &typeBits)) {
            return std::string(ChipName(chip)) + " has no " + ChannelTypeName(channel.type) +
                   " channel";
        }
        const int shift = index * bits.channelShift;
        // Only the bits this channel owns are replaced. For channel B of an FT2232H they are
        // 0x0F00, so a 245 FIFO with VCP puts 0x0900 there and leaves channel A's bits alone.
        const uint16_t owned = static_cast<uint16_t>((bits.typeMask | bits.vcpBit) << shift);
        const uint16_t vcp = channel.driver == Driver::Vcp ? bits.vcpBit : 0;
        word = static_cast<uint16_t>((word & ~owned) | (typeBits | vcp) << shift);
    }
    (*image)[layout::kChannelWord] = word;
    return "";
}

std::string EncodePower(const Fields &fields, Image *image)
{
    // The image stores half the value in one byte, so an odd number of mA could not be read back
    // as given.
    if (fields.maxPowerMa < 0 || fields.maxPowerMa > layout::kMaxPowerMa ||
        fields.maxPowerMa % 2 != 0) {
        return "max power must be an even number of mA from 0 to 500";
    }
    // Drops the old current in the high byte and keeps the low byte's other flags. A maximum of
    // 100 mA goes in as 0x3200.
    uint16_t word = (*image)[layout::kPowerWord] & 0x00FF;
    word = static_cast<uint16_t>(word & ~(layout::kSelfPoweredBit | layout::kRemoteWakeupBit));
    word = static_cast<uint16_t>(word | (fields.selfPowered ? layout::kSelfPoweredBit : 0) |
                                 (fields.remoteWakeup ? layout::kRemoteWakeupBit : 0));
    (*image)[layout::kPowerWord] = static_cast<uint16_t>(word | (fields.maxPowerMa / 2) << 8);
    return "";
}

// Strings that already match are left where they are, so changing another field does not move
// them. Otherwise the old ones are zeroed first, so that shorter new ones leave no remains behind.
std::string EncodeStrings(Chip chip, const Fields &fields, Image *image)
{
    Fields current;
    const bool decodes = Decode(chip, *image, &current).empty();
    if (decodes && current.manufacturer == fields.manufacturer &&
        current.product == fields.product && current.serial == fields.serial) {
        return "";
    }
    // Pointers of an image that does not decode may name any place, so nothing is cleared through
    // them.
    if (decodes) {
        strings::Clear(image);
    }
    return strings::Lay(image, layout::LayoutOf(chip).stringStart, fields.manufacturer,
                        fields.product, fields.serial);
}

} // namespace

std::string Encode(Chip chip, const Fields &fields, Image *image)
{
    if (!IsSupportedSize(image->size())) {
        return "the image is neither 64 nor 128 words";
    }
    // All the work is done on a copy, so the caller's image is unchanged when any field is
    // refused.
    Image encoded = *image;
    std::string why = EncodeStrings(chip, fields, &encoded);
    if (why.empty()) {
        why = EncodeChannels(chip, fields, &encoded);
    }
    if (why.empty()) {
        why = EncodePower(fields, &encoded);
    }
    if (!why.empty()) {
        return why;
    }
    encoded[layout::kVendorIdWord] = fields.vendorId;
    encoded[layout::kProductIdWord] = fields.productId;
    encoded[layout::kReleaseWord] = fields.release;
    // Comes after every other word is set, since the checksum covers them all.
    SealChecksum(&encoded);
    *image = encoded;
    return "";
}

} // namespace eeprom_codec
