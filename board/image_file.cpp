#include "image_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "new_file.h"

namespace {

const char kTaken[] = "the file exists, and is kept";

// fifo-eeprom-SERIAL-YYYYMMDD-HHMMSS, the time local.
std::string StampedBackupName(const std::string &serial)
{
    const std::time_t now = std::time(nullptr);
    // One thread: the C library's own buffer is safe to use.
    const std::tm local = *std::localtime(&now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string safe;
    for (const char c : serial) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                           (c >= 'a' && c <= 'z') || c == '-' || c == '_';
        safe += plain ? c : '_';
    }
    return "fifo-eeprom-" + safe + "-" + stamp;
}

} // namespace

std::string SaveImage(const std::string &path, const eeprom_codec::Image &image)
{
    std::FILE *file = CreateNewFile(path);
    if (file == nullptr) {
        return errno == EEXIST ? kTaken : std::strerror(errno);
    }
    bool written = true;
    for (const uint16_t word : image) {
        const unsigned char bytes[2] = {static_cast<unsigned char>(word & 0xFF),
                                        static_cast<unsigned char>(word >> 8)};
        written = written && std::fwrite(bytes, 1, 2, file) == 2;
    }
    // A backup counts only once it is on the disk.
    written = std::fflush(file) == 0 && written;
    const std::string why = written ? "" : std::strerror(errno);
    if (std::fclose(file) != 0 && written) {
        return std::strerror(errno);
    }
    return why;
}

std::string LoadImage(const std::string &path, eeprom_codec::Image *image)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::strerror(errno);
    }
    unsigned char bytes[2 * eeprom_codec::kImageWords + 1];
    const size_t count = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    if (!eeprom_codec::IsSupportedSize(count / 2) || count % 2 != 0) {
        return "not an EEPROM image (128 or 256 bytes)";
    }
    image->assign(count / 2, 0);
    for (size_t word = 0; word < image->size(); ++word) {
        (*image)[word] = static_cast<uint16_t>(bytes[2 * word] | bytes[2 * word + 1] << 8);
    }
    return "";
}

std::string SaveBackup(const std::string &serial, const eeprom_codec::Image &image,
                       std::string *path)
{
    const std::string stamped = StampedBackupName(serial);
    // A second run within the same second takes the next number.
    for (int number = 1;; ++number) {
        *path = number == 1 ? stamped + ".bin" : stamped + "-" + std::to_string(number) + ".bin";
        const std::string why = SaveImage(*path, image);
        if (why != kTaken) {
            return why;
        }
    }
}
