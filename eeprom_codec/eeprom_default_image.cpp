// The image a new board is programmed with.
#include "layout.h"

namespace eeprom_codec {

Image DefaultImage(Chip chip, const NewBoard &wanted, size_t words)
{
    if (!IsSupportedSize(words)) {
        return Image();
    }
    const layout::ChipLayout &bits = layout::LayoutOf(chip);
    Image image(words, 0);
    image[layout::kPowerWord] = layout::kBusPoweredBit;
    image[layout::kOptionsWord] = layout::kUseSerialBit;
    image[bits.eepromTypeWord] = words == kSmallImageWords ? layout::k93c46 : layout::k93c56;

    Fields fields;
    fields.vendorId = wanted.vendorId;
    fields.productId = wanted.productId;
    fields.release = bits.release;
    fields.manufacturer = wanted.manufacturer;
    fields.product = wanted.product;
    fields.serial = wanted.serial;
    fields.maxPowerMa = 100;
    fields.channels.assign(static_cast<size_t>(ChannelCount(chip)), Channel());
    fields.channels[0].type = wanted.channelA;
    if (!Encode(chip, fields, &image).empty()) {
        return Image();
    }
    return image;
}

NewBoard FtdiBoard(Chip chip, const std::string &serial, ChannelType channelA)
{
    NewBoard board;
    board.productId = chip == Chip::Ft232h ? 0x6014 : 0x6010;
    board.manufacturer = "FTDI";
    board.product = chip == Chip::Ft232h ? "FT232H" : "Dual RS232-HS";
    board.serial = serial;
    board.channelA = channelA;
    return board;
}

const char *UnprogrammedProduct(Chip chip)
{
    return chip == Chip::Ft232h ? "Single RS232-HS" : "Dual RS232-HS";
}

} // namespace eeprom_codec
