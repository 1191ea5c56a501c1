/*
 * Makes the model a chip starts from and works out what that chip shows of itself at power-up. The
 * factories fill a model from the codec's facts and have EepromImage build its EEPROM words.
 * IdentityOf reads the words back: it starts from the silicon's defaults and replaces them once
 * the words pass its checks.
 */
#include "chip_model.h"

#include <algorithm>

namespace fifo_emulator {

namespace {

eeprom_codec::Chip CodecChip(const ChipModel &model)
{
    return model.channels > 1 ? eeprom_codec::Chip::Ft2232h : eeprom_codec::Chip::Ft232h;
}

// The chip as the table gives it, its EEPROM programmed for a 245 FIFO.
ChipModel Programmed(eeprom_codec::Chip chip, const std::string &serial, uint32_t fifoBytes)
{
    const eeprom_codec::ChipFacts &facts = eeprom_codec::FactsOf(chip);
    ChipModel model = {facts.productId, facts.release, facts.channels, serial, fifoBytes, true, {}};
    // The image is built from the model itself, so the channels and the serial must be in place
    // before this call.
    model.eeprom = EepromImage(model, eeprom_codec::BuiltInImage::Fifo);
    return model;
}

} // namespace

ChipModel SingleChannelChip(const std::string &serial)
{
    return Programmed(eeprom_codec::Chip::Ft232h, serial, 1024);
}

ChipModel DualChannelChip(const std::string &serial)
{
    return Programmed(eeprom_codec::Chip::Ft2232h, serial, 4096);
}

std::vector<uint16_t> EepromImage(const ChipModel &model, eeprom_codec::BuiltInImage image,
                                  size_t words)
{
    std::vector<uint16_t> built =
        eeprom_codec::MakeBuiltInImage(CodecChip(model), image, model.serial, words);
    // A shorter image, an empty one included, is padded with 0xFFFF, the value of an erased word,
    // so the result has exactly the part's size.
    built.resize(words, 0xFFFF);
    return built;
}

Identity IdentityOf(const ChipModel &model)
{
    Identity identity;
    identity.productId = model.productId;
    identity.manufacturer = eeprom_codec::kFtdiManufacturer;
    identity.product = eeprom_codec::UnprogrammedProduct(CodecChip(model));
    identity.fifoChannel.assign(static_cast<size_t>(model.channels), false);
    // The chip reads its settings from the first 128 words of a larger part.
    const std::vector<uint16_t> image(
        model.eeprom.begin(),
        model.eeprom.begin() +
            static_cast<std::ptrdiff_t>(std::min(model.eeprom.size(), eeprom_codec::kImageWords)));
    eeprom_codec::Fields fields;
    // The tests run left to right, so Decode sees only words of a supported size whose checksum
    // holds. A text from Decode counts as failure and leaves the defaults.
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
    // Capped at 500 mA, so the halved value is at most 250 and fits the byte; 90 mA gives 45.
    identity.maxPower2mA = static_cast<uint8_t>(std::min(fields.maxPowerMa, 500) / 2);
    for (size_t channel = 0;
         channel < identity.fifoChannel.size() && channel < fields.channels.size(); ++channel) {
        identity.fifoChannel[channel] =
            fields.channels[channel].type == eeprom_codec::ChannelType::Fifo245;
    }
    return identity;
}

} // namespace fifo_emulator
