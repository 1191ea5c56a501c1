#include "image_file.h"

#include <ctime>

namespace {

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

std::string SaveBackup(const std::string &serial, const eeprom_codec::Image &image,
                       std::string *path)
{
    const std::string stamped = StampedBackupName(serial);
    // A second run within the same second takes the next number.
    for (int number = 1;; ++number) {
        *path = number == 1 ? stamped + ".bin" : stamped + "-" + std::to_string(number) + ".bin";
        const std::string why =
            eeprom_codec::WriteImageFile(*path, image, eeprom_codec::Existing::Keep);
        if (why != eeprom_codec::kFileKept) {
            return why;
        }
    }
}
