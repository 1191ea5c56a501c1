// libftdi's verdict on an EEPROM image file as a programming tool left it:
// its checksum good and channel A a FIFO, and, given the image from before,
// every other field libftdi decodes unchanged and the strings kept.
// Usage: fifo_libftdi_image_check ft232h|ft2232h AFTER [BEFORE]
#include <cstdio>
#include <cstring>
#include <ftdi.h>
#include <string>
#include <vector>

namespace {

const int kImageBytes = 256;

struct Decoded {
    std::vector<int> values; // by ftdi_eeprom_value, -1 where libftdi has none
    std::string strings[3];
};

// Exactly the image: a longer file is no image of this EEPROM either.
bool ReadImage(const char *path, unsigned char (&bytes)[kImageBytes])
{
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    const size_t count = std::fread(bytes, 1, kImageBytes, file);
    const bool atEnd = std::fgetc(file) == EOF;
    std::fclose(file);
    return count == kImageBytes && atEnd;
}

// libftdi sizes its image only for an open device or one it builds from its
// defaults; a handle it never uses on these paths stands in for the device.
bool Decode(bool dual, const char *path, Decoded *decoded)
{
    unsigned char bytes[kImageBytes];
    if (!ReadImage(path, bytes)) {
        std::printf("%s: not an image of %d bytes\n", path, kImageBytes);
        return false;
    }
    ftdi_context *context = ftdi_new();
    context->type = dual ? TYPE_2232H : TYPE_232H;
    context->usb_dev = reinterpret_cast<libusb_device_handle *>(context);
    bool decodes = ftdi_eeprom_initdefaults(context, nullptr, nullptr, nullptr) == 0 &&
                   ftdi_set_eeprom_value(context, CHIP_TYPE, 0x56) == 0 &&
                   ftdi_eeprom_build(context) >= 0 &&
                   ftdi_set_eeprom_buf(context, bytes, kImageBytes) == 0;
    const int result = decodes ? ftdi_eeprom_decode(context, 0) : -1;
    if (result != 0) {
        std::printf("%s: libftdi does not decode it or its checksum fails (%d: %s)\n", path, result,
                    ftdi_get_error_string(context));
        decodes = false;
    }
    for (int name = VENDOR_ID; decodes && name <= USER_DATA_ADDR; ++name) {
        int value = -1;
        if (ftdi_get_eeprom_value(context, static_cast<ftdi_eeprom_value>(name), &value) != 0) {
            value = -1;
        }
        decoded->values.push_back(value);
    }
    char texts[3][128] = {};
    if (decodes &&
        ftdi_eeprom_get_strings(context, texts[0], 128, texts[1], 128, texts[2], 128) == 0) {
        for (int index = 0; index < 3; ++index) {
            decoded->strings[index] = texts[index];
        }
    }
    context->usb_dev = nullptr;
    ftdi_free(context);
    return decodes;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4 ||
        (std::strcmp(argv[1], "ft232h") != 0 && std::strcmp(argv[1], "ft2232h") != 0)) {
        std::fprintf(stderr, "usage: %s ft232h|ft2232h AFTER [BEFORE]\n", argv[0]);
        return 64;
    }
    const bool dual = std::strcmp(argv[1], "ft2232h") == 0;
    Decoded after;
    if (!Decode(dual, argv[2], &after)) {
        return 1;
    }
    if (after.values[CHANNEL_A_TYPE] != CHANNEL_IS_FIFO) {
        std::printf("channel A is of type %d, not a FIFO\n", after.values[CHANNEL_A_TYPE]);
        return 1;
    }
    int compared = 0;
    if (argc == 4) {
        Decoded before;
        if (!Decode(dual, argv[3], &before)) {
            return 1;
        }
        int changed = 0;
        for (size_t name = 0; name < after.values.size(); ++name) {
            if (name == CHANNEL_A_TYPE) {
                continue;
            }
            ++compared;
            if (after.values[name] != before.values[name]) {
                std::printf("field %zu changed: %d, was %d\n", name, after.values[name],
                            before.values[name]);
                ++changed;
            }
        }
        for (int index = 0; index < 3; ++index) {
            if (after.strings[index] != before.strings[index]) {
                std::printf("string %d changed: \"%s\", was \"%s\"\n", index,
                            after.strings[index].c_str(), before.strings[index].c_str());
                ++changed;
            }
        }
        if (changed != 0) {
            return 1;
        }
    }
    std::printf("libftdi: checksum good, channel A a FIFO, %d other fields unchanged; "
                "manufacturer \"%s\", product \"%s\", serial \"%s\"\n",
                compared, after.strings[0].c_str(), after.strings[1].c_str(),
                after.strings[2].c_str());
    return 0;
}
