// The image a new board is programmed with.
#include <algorithm>

#include "layout.h"

namespace eeprom_codec {

// Starts from zeros, sets the words that Fields does not carry, and leaves the rest and the
// checksum to Encode. An unsupported size or a refused field gives an empty image.
Image DefaultImage(Chip chip, const NewBoard &wanted, size_t words)
{
    if (!IsSupportedSize(words)) {
        return Image();
    }
    const ImageLayout &bits = layout::LayoutOf(chip);
    Image image(words, 0);
    // Set before Encode, which keeps the low byte of this word apart from the self-powered and
    // remote-wakeup bits.
    image[layout::kPowerWord] = layout::kBusPoweredBit;
    image[layout::kOptionsWord] = layout::kUseSerialBit;
    image[bits.eepromTypeWord] = words == kSmallImageWords ? layout::k93c46 : layout::k93c56;

    Fields fields;
    fields.vendorId = wanted.vendorId;
    fields.productId = wanted.productId;
    fields.release = FactsOf(chip).release;
    fields.manufacturer = wanted.manufacturer;
    fields.product = wanted.product;
    fields.serial = wanted.serial;
    fields.maxPowerMa = 100;
    // One entry for each channel of the chip, as EncodeChannels refuses any other number.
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
    board.productId = FactsOf(chip).productId;
    board.manufacturer = kFtdiManufacturer;
    board.product = layout::LayoutOf(chip).ftdiProduct;
    board.serial = serial;
    board.channelA = channelA;
    return board;
}

const char *UnprogrammedProduct(Chip chip) { return layout::LayoutOf(chip).unprogrammedProduct; }

namespace {

// Indexed by the value of BuiltInImage, so the order here must follow the enum.
const char *const kBuiltInNames[] = {"fifo", "uart", "blank"};

} // namespace

const char *BuiltInImageName(BuiltInImage image) { return kBuiltInNames[static_cast<int>(image)]; }

bool BuiltInImageByName(std::string_view name, BuiltInImage *image)
{
    // A new built-in image must be added to this list as well, or its name is not found.
    for (const BuiltInImage each : {BuiltInImage::Fifo, BuiltInImage::Uart, BuiltInImage::Blank}) {
        if (name == BuiltInImageName(each)) {
            *image = each;
            return true;
        }
    }
    return false;
}

Image MakeBuiltInImage(Chip chip, BuiltInImage image, const std::string &serial, size_t partWords)
{
    if (image == BuiltInImage::Blank) {
        return Image(partWords, 0xFFFF);
    }
    const ChannelType channelA =
        image == BuiltInImage::Fifo ? ChannelType::Fifo245 : ChannelType::Uart;
    // The chip reads its image from the first 128 words, so a 256-word part gets a 128-word image
    // followed by 128 words of 0xFFFF.
    Image built =
        DefaultImage(chip, FtdiBoard(chip, serial, channelA), std::min(partWords, kImageWords));
    // An empty result stays empty: resizing it would turn a failure into a blank image.
    if (!built.empty()) {
        built.resize(partWords, 0xFFFF);
    }
    return built;
}

} // namespace eeprom_codec
