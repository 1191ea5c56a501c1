#include "libftdi_eeprom.h"

#include <gtest/gtest.h>

namespace {

const int kBufferBytes = 256;

// libftdi sizes its image only when it reads a device or builds one from its
// defaults, and it takes defaults and strings only for an open context: a
// handle it never uses on those paths stands in for the device meanwhile.
class StandInDevice {
public:
    explicit StandInDevice(ftdi_context *context) : context_(context)
    {
        context_->usb_dev = reinterpret_cast<libusb_device_handle *>(context_);
    }
    ~StandInDevice() { context_->usb_dev = nullptr; }
    StandInDevice(const StandInDevice &) = delete;
    StandInDevice &operator=(const StandInDevice &) = delete;

private:
    ftdi_context *context_;
};

} // namespace

LibftdiEeprom::LibftdiEeprom(eeprom_codec::Chip chip, int eepromType)
    : context_(ftdi_new()), eepromType_(eepromType)
{
    context_->type = chip == eeprom_codec::Chip::Ft232h ? TYPE_232H : TYPE_2232H;
    const StandInDevice device(context_);
    EXPECT_EQ(ftdi_eeprom_initdefaults(context_, nullptr, nullptr, nullptr), 0);
    Set(CHIP_TYPE, eepromType_);
}

LibftdiEeprom::~LibftdiEeprom() { ftdi_free(context_); }

void LibftdiEeprom::Set(ftdi_eeprom_value name, int value)
{
    ASSERT_EQ(ftdi_set_eeprom_value(context_, name, value), 0) << name;
}

int LibftdiEeprom::Get(ftdi_eeprom_value name)
{
    int value = -1;
    EXPECT_EQ(ftdi_get_eeprom_value(context_, name, &value), 0) << name;
    return value;
}

eeprom_codec::Image LibftdiEeprom::Build(const std::string &manufacturer,
                                         const std::string &product, const std::string &serial)
{
    const StandInDevice device(context_);
    EXPECT_EQ(
        ftdi_eeprom_set_strings(context_, manufacturer.c_str(), product.c_str(), serial.c_str()),
        0);
    EXPECT_GE(ftdi_eeprom_build(context_), 0) << ftdi_get_error_string(context_);
    unsigned char bytes[kBufferBytes] = {};
    EXPECT_EQ(ftdi_get_eeprom_buf(context_, bytes, kBufferBytes), 0);
    const size_t words =
        eepromType_ == 0x46 ? eeprom_codec::kSmallImageWords : eeprom_codec::kImageWords;
    eeprom_codec::Image image(words);
    for (size_t i = 0; i < words; ++i) {
        image[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return image;
}

int LibftdiEeprom::Decode(const eeprom_codec::Image &image)
{
    // Built once, so that libftdi has sized its image for this EEPROM.
    Build("", "", "");
    unsigned char bytes[kBufferBytes] = {};
    for (size_t i = 0; i < image.size(); ++i) {
        bytes[2 * i] = static_cast<unsigned char>(image[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(image[i] >> 8);
    }
    EXPECT_EQ(ftdi_set_eeprom_buf(context_, bytes, kBufferBytes), 0);
    return ftdi_eeprom_decode(context_, 0);
}

std::vector<std::string> LibftdiEeprom::Strings()
{
    char texts[3][128] = {};
    EXPECT_EQ(ftdi_eeprom_get_strings(context_, texts[0], 128, texts[1], 128, texts[2], 128), 0);
    return {texts[0], texts[1], texts[2]};
}
