// The manufacturer, product and serial strings: USB string descriptors kept
// in the image, each found through a pointer word.
#include "layout.h"
#include "strings.h"

namespace eeprom_codec {
namespace strings {

namespace {

// Lay pairs these with its texts by index, so the order must stay manufacturer, product, serial.
const size_t kPointerWords[] = {layout::kManufacturerPointerWord, layout::kProductPointerWord,
                                layout::kSerialPointerWord};

size_t ByteSize(const Image &image) { return image.size() * 2; }

// The vendor's tools end the strings with an empty descriptor.
const uint16_t kEndOfStrings = layout::kStringDescriptorType << 8 | 2;

// Byte position and length of the descriptor a pointer names; empty on
// success, else why it is out of place.
std::string Locate(const Image &image, size_t pointerWord, size_t *position, size_t *length)
{
    // The high byte is the length in bytes, the low byte the address. 0x0A9A means 10 bytes at
    // 0x9A, which in a 128-byte EEPROM becomes 0x1A.
    const uint16_t pointer = image[pointerWord];
    *length = pointer >> 8;
    // The chip ignores the address bits its EEPROM does not have.
    *position = (pointer & 0xFF) & (ByteSize(image) - 1);
    // No length means no string, which is not an error.
    if (*length == 0) {
        return "";
    }
    // A descriptor must fill whole words, lie behind the pointer words and end before the last
    // word, which holds the checksum.
    if (*length < 2 || *length % 2 != 0 || *position % 2 != 0 ||
        *position + *length > ByteSize(image) - 2 || *position / 2 <= layout::kSerialPointerWord) {
        return "a string pointer names no place in the image";
    }
    return "";
}

} // namespace

std::string Read(const Image &image, size_t pointerWord, std::string *text)
{
    text->clear();
    size_t position = 0;
    size_t length = 0;
    std::string why = Locate(image, pointerWord, &position, &length);
    if (!why.empty() || length == 0) {
        return why;
    }
    const size_t first = position / 2;
    // The descriptor repeats its length beside its type, so a pointer to other data is noticed
    // here.
    if (image[first] != (layout::kStringDescriptorType << 8 | length)) {
        return "a string pointer names no string descriptor";
    }
    for (size_t word = first + 1; word < first + length / 2; ++word) {
        // Reading takes any 8-bit character but zero, while Lay writes printable ASCII alone. A
        // string with other characters can thus be kept, but not laid anew.
        if (image[word] > 0xFF || image[word] == 0) {
            return "a string holds a character outside 8-bit text";
        }
        text->push_back(static_cast<char>(image[word]));
    }
    return "";
}

std::string Clear(Image *image)
{
    for (const size_t pointerWord : kPointerWords) {
        size_t position = 0;
        size_t length = 0;
        std::string why = Locate(*image, pointerWord, &position, &length);
        if (!why.empty()) {
            return why;
        }
        size_t end = (position + length) / 2;
        // The end marker follows the serial, the last string Lay places, so it is looked for there
        // alone.
        if (length > 0 && pointerWord == layout::kSerialPointerWord && end + 1 < image->size() &&
            (*image)[end] == kEndOfStrings) {
            ++end;
        }
        for (size_t word = position / 2; word < end; ++word) {
            (*image)[word] = 0;
        }
        (*image)[pointerWord] = 0;
    }
    return "";
}

// Places the three strings one after another from start, then the end marker. It builds them in a
// copy, so strings that do not fit leave *image unchanged.
std::string Lay(Image *image, uint8_t start, const std::string &manufacturer,
                const std::string &product, const std::string &serial)
{
    const std::string *texts[] = {&manufacturer, &product, &serial};
    size_t position = start & (ByteSize(*image) - 1);
    Image laid = *image;
    for (size_t index = 0; index < 3; ++index) {
        const std::string &text = *texts[index];
        // Two bytes of header and two for each character: "FTDI" takes 10. The length must fit in
        // one byte, which allows at most 126 characters.
        const size_t length = 2 + 2 * text.size();
        if (length > 0xFF || position + length > ByteSize(laid) - 2) {
            return "the strings do not fit in the EEPROM";
        }
        if (!IsAsciiText(text)) {
            return "a string holds a character outside printable ASCII";
        }
        // In a 128-byte EEPROM the address 0x1A is stored as 0x9A, and Locate masks the added bit
        // off again. In a 256-byte one, strings starting at 0x9A or 0xA0 have that bit already.
        laid[kPointerWords[index]] = static_cast<uint16_t>(length << 8 | position | 0x80);
        laid[position / 2] = static_cast<uint16_t>(layout::kStringDescriptorType << 8 | length);
        for (size_t i = 0; i < text.size(); ++i) {
            laid[position / 2 + 1 + i] = static_cast<unsigned char>(text[i]);
        }
        position += length;
    }
    // The end marker needs one more word before the checksum.
    if (position + 2 > ByteSize(laid) - 2) {
        return "the strings do not fit in the EEPROM";
    }
    laid[position / 2] = kEndOfStrings;
    *image = laid;
    return "";
}

} // namespace strings

bool IsAsciiText(const std::string &text)
{
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned, they fail the second.
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

} // namespace eeprom_codec
