// The EEPROM of an FT232H or FT2232H as words, and the fields a board's
// owner cares about in it: ids, strings, each channel's type and driver, and
// the power settings. Decoding reads only those fields; encoding rewrites
// only their bits, so every other word of an image stays as it was.
#ifndef FIFO_EEPROM_CODEC_H
#define FIFO_EEPROM_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chip_facts.h"

namespace eeprom_codec {

enum class ChannelType { Uart, Fifo245, CpuFifo, Opto, Ft1248 };

enum class Driver { D2xx, Vcp };

struct Channel {
    ChannelType type = ChannelType::Uart;
    Driver driver = Driver::D2xx;
};

struct Fields {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t release = 0;
    std::string manufacturer;
    std::string product;
    std::string serial;
    bool selfPowered = false;
    bool remoteWakeup = false;
    int maxPowerMa = 0;
    // One for the FT232H, two (A then B) for the FT2232H.
    std::vector<Channel> channels;
};

// The image as the chip's EEPROM holds it, one 16-bit word per address; the
// last word is the checksum of all before it.
using Image = std::vector<uint16_t>;

// A 93C46 holds 64 words, a 93C56 128; a 93C66 is read as its first 128,
// as the chip and libftdi address it.
const size_t kSmallImageWords = 64;
const size_t kImageWords = 128;

bool IsSupportedSize(size_t words);
int ChannelCount(Chip chip);

// An erased EEPROM reads all ones.
bool IsBlank(const Image &image);
// The chip's checksum over every word but the last.
uint16_t Checksum(const Image &image);
bool ChecksumHolds(const Image &image);
void SealChecksum(Image *image);

// Empty when the image decodes, else why it does not. The checksum is not
// looked at here: ChecksumHolds says that.
std::string Decode(Chip chip, const Image &image, Fields *fields);

// Writes the fields into *image, which holds the image as it is; words and
// bits that carry no field are kept, strings are laid out anew only when one
// of them changed, and the checksum is sealed. Empty on success, else why
// the fields do not fit (the image is then unchanged).
std::string Encode(Chip chip, const Fields &fields, Image *image);

struct NewBoard {
    uint16_t vendorId = kFtdiVendorId;
    uint16_t productId = 0;
    std::string manufacturer;
    std::string product;
    std::string serial;
    ChannelType channelA = ChannelType::Uart;
};

// A complete image of 64 or 128 words, as programmed on a new board: bus
// powered at 100 mA, the D2XX driver, channel B (if any) a UART. Empty when
// the strings do not fit or the size is neither.
Image DefaultImage(Chip chip, const NewBoard &wanted, size_t words = kImageWords);

// The images a board is given by name where no file gives one: FTDI's ids
// and names with the board's serial and channel A a 245 FIFO or a UART, or
// erased.
enum class BuiltInImage { Fifo, Uart, Blank };

// "fifo", "uart", "blank": the names every tool and setting gives them by.
const char *BuiltInImageName(BuiltInImage image);
// False for a name that is none of them.
bool BuiltInImageByName(std::string_view name, BuiltInImage *image);

// That image as a part of partWords words holds it: laid out in at most 128
// of them, the words of a 93C66 past those erased. Empty when the serial
// does not fit.
Image MakeBuiltInImage(Chip chip, BuiltInImage image, const std::string &serial, size_t partWords);

// Strings are written as ASCII only: a UTF-16 descriptor could hold more,
// but every tool that names a board by its serial would then have to agree
// on one conversion. Printable ASCII, no control character.
bool IsAsciiText(const std::string &text);

// A board of FTDI's own ids and names for the chip, as the chip table
// gives them, with that serial.
NewBoard FtdiBoard(Chip chip, const std::string &serial, ChannelType channelA);
// The product name a chip shows when its EEPROM gives none.
const char *UnprogrammedProduct(Chip chip);

// The chip the image was programmed for, told by its release number or
// else its product id; false when neither names a chip known here.
bool ChipOfImage(const Image &image, Chip *chip);

// Empty when the chip, powered up with this image, makes channel A a 245
// FIFO; else what stands in the way. A blank image, one that fails its
// checksum or one that cannot be decoded leaves the chip at its defaults,
// every channel a UART.
std::string WhyChannelAIsNoFifo(const Image &image);

const char *ChipName(Chip chip);
const char *ChannelTypeName(ChannelType type);
const char *DriverName(Driver driver);

} // namespace eeprom_codec

#endif
