#include "chip_model.h"

#include <algorithm>

#include "eeprom_codec.h"

namespace fifo_emulator {

namespace {

eeprom_codec::Chip CodecChip(const ChipModel &model)
{
    return model.channels > 1 ? eeprom_codec::Chip::Ft2232h : eeprom_codec::Chip::Ft232h;
}

ChipModel Programmed(ChipModel model)
{
    model.eeprom = EepromImage(model, EepromContent::Fifo);
    return model;
}

} // namespace

ChipModel SingleChannelChip(const std::string &serial)
{
    return Programmed({0x6014, 0x0900, 1, serial, 1024, true, {}});
}

ChipModel DualChannelChip(const std::string &serial)
{
    return Programmed({0x6010, 0x0700, 2, serial, 4096, true, {}});
}

std::vector<uint16_t> EepromImage(const ChipModel &model, EepromContent content, size_t words)
{
    if (content == EepromContent::Blank) {
        return std::vector<uint16_t>(words, 0xFFFF);
    }
    eeprom_codec::NewBoard wanted =
        eeprom_codec::FtdiBoard(CodecChip(model), model.serial,
                                content == EepromContent::Fifo ? eeprom_codec::ChannelType::Fifo245
                                                               : eeprom_codec::ChannelType::Uart);
    wanted.productId = model.productId;
    std::vector<uint16_t> image = eeprom_codec::DefaultImage(
        CodecChip(model), wanted, std::min(words, eeprom_codec::kImageWords));
    image.resize(words, 0xFFFF);
    return image;
}

Identity IdentityOf(const ChipModel &model)
{
    Identity identity;
    identity.productId = model.productId;
    identity.manufacturer = "FTDI";
    identity.product = eeprom_codec::UnprogrammedProduct(CodecChip(model));
    identity.fifoChannel.assign(static_cast<size_t>(model.channels), false);
    // The chip reads its settings from the first 128 words of a larger part.
    const std::vector<uint16_t> image(
        model.eeprom.begin(),
        model.eeprom.begin() +
            static_cast<std::ptrdiff_t>(std::min(model.eeprom.size(), eeprom_codec::kImageWords)));
    eeprom_codec::Fields fields;
    if (!eeprom_codec::IsSupportedSize(image.size()) || eeprom_codec::IsBlank(image) ||
        !eeprom_codec::ChecksumHolds(image) ||
        !eeprom_codec::Decode(CodecChip(model), image, &fields).empty()) {
        return identity;
    }
    identity.vendorId = fields.vendorId;
    identity.productId = fields.productId;
    identity.manufacturer = fields.manufacturer;
    identity.product = fields.product;
    identity.serial = fields.serial;
    identity.selfPowered = fields.selfPowered;
    identity.remoteWakeup = fields.remoteWakeup;
    identity.maxPower2mA = static_cast<uint8_t>(std::min(fields.maxPowerMa, 500) / 2);
    for (size_t channel = 0;
         channel < identity.fifoChannel.size() && channel < fields.channels.size(); ++channel) {
        identity.fifoChannel[channel] =
            fields.channels[channel].type == eeprom_codec::ChannelType::Fifo245;
    }
    return identity;
}

} // namespace fifo_emulator
