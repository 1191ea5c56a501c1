/*
 * Reads and writes EEPROM images as plain files, two bytes a word with the low byte first. Both
 * functions return an empty string on success and otherwise the reason, taken from errno where the
 * file system refused.
 */
#include "eeprom_image_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "new_file.h"

namespace eeprom_codec {

const char kFileKept[] = "the file exists, and is kept";

// A partWords of 0 accepts the size of any known part; another value demands exactly that size.
// *image is assigned only after the size tests pass.
std::string ReadImageFile(const std::string &path, Image *image, size_t partWords)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::strerror(errno);
    }
    // One byte past the largest part tells a longer file from it.
    unsigned char bytes[2 * LargestPartWords() + 1];
    const size_t count = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    // The read stops one byte past the largest part, so a longer file can only be reported as over
    // 512 bytes.
    if (partWords != 0 && count != 2 * partWords) {
        return "an EEPROM image of this chip is " + std::to_string(2 * partWords) + " bytes, not " +
               (count == sizeof bytes ? "over " + std::to_string(count - 1)
                                      : std::to_string(count));
    }
    if (count % 2 != 0 || !IsPartSize(count / 2)) {
        return "not an EEPROM image (128, 256 or 512 bytes)";
    }
    image->assign(count / 2, 0);
    for (size_t word = 0; word < image->size(); ++word) {
        (*image)[word] = static_cast<uint16_t>(bytes[2 * word] | bytes[2 * word + 1] << 8);
    }
    return "";
}

std::string WriteImageFile(const std::string &path, const Image &image, Existing existing)
{
    std::FILE *file =
        existing == Existing::Keep ? CreateNewFile(path) : std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return existing == Existing::Keep && errno == EEXIST ? kFileKept : std::strerror(errno);
    }
    bool written = true;
    for (const uint16_t word : image) {
        const unsigned char bytes[2] = {static_cast<unsigned char>(word & 0xFF),
                                        static_cast<unsigned char>(word >> 8)};
        // After the first failed write the remaining words are skipped.
        written = written && std::fwrite(bytes, 1, 2, file) == 2;
    }
    // An image counts as kept only once it is on the disk.
    written = std::fflush(file) == 0 && written;
    // The reason is taken before fclose, which may set errno itself.
    const std::string why = written ? "" : std::strerror(errno);
    // Closing can fail too, and is reported when nothing failed before it.
    if (std::fclose(file) != 0 && written) {
        return std::strerror(errno);
    }
    return why;
}

} // namespace eeprom_codec
