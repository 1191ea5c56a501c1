// Preloaded into the program fifo-emulate runs with --transport inprocess:
// the chip lives here, built from the settings fifo-emulate hands over, and
// answers the program's ioctls in its own process. At the program's exit
// the chip writes its report and its EEPROM where fifo-emulate will read
// them.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "chip_settings.h"
#include "command_line.h"
#include "emulated_chip.h"
#include "inprocess_transport.h"
#include "report.h"

namespace fifo_emulator {
namespace {

struct ResidentChip {
    ChipSettings settings;
    std::unique_ptr<EmulatedChip> chip;
    std::unique_ptr<InprocessTransport> transport;
    std::string reportPath;
    std::string eepromPath;
    pid_t owner = 0;
};

// Never destroyed: the program's last atexit handlers and threads may
// still be using the device when static objects go.
ResidentChip *resident = nullptr;

bool WriteFile(const std::string &path, const std::string &bytes)
{
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) {
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(file, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) {
            close(file);
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return close(file) == 0;
}

void WriteAtExit()
{
    // A child the program forked has a copy of the chip, not the chip.
    if (resident == nullptr || getpid() != resident->owner || !resident->transport->Opened()) {
        return;
    }
    if (!resident->reportPath.empty() &&
        !WriteFile(resident->reportPath,
                   ReportJson(*resident->chip, resident->settings.chipName))) {
        std::perror("fifo-emulate: in-process chip report");
    }
    std::string error;
    if (!resident->eepromPath.empty() &&
        !SaveEepromFile(resident->eepromPath, resident->chip->Eeprom(), &error)) {
        std::fprintf(stderr, "fifo-emulate: in-process chip EEPROM: %s\n", error.c_str());
    }
}

__attribute__((constructor)) void StartChip()
{
    const char *settings = std::getenv("FIFO_EMULATE_CHIP_SETTINGS");
    const char *node = std::getenv("FIFO_EMULATE_CHIP_NODE");
    if (settings == nullptr || node == nullptr) {
        return;
    }
    auto chip = std::make_unique<ResidentChip>();
    std::string error;
    if (!ParseSettingsText(settings, &chip->settings, &error)) {
        std::fprintf(stderr, "fifo-emulate: in-process chip: %s\n", error.c_str());
        return;
    }
    chip->chip = BuildChip(chip->settings);
    try {
        chip->transport = std::make_unique<InprocessTransport>(*chip->chip, node);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "fifo-emulate: in-process chip: %s\n", failure.what());
        return;
    }
    const char *report = std::getenv("FIFO_EMULATE_CHIP_REPORT");
    const char *eeprom = std::getenv("FIFO_EMULATE_CHIP_EEPROM");
    chip->reportPath = report != nullptr ? report : "";
    chip->eepromPath = eeprom != nullptr ? eeprom : "";
    chip->owner = getpid();
    resident = chip.release();
    if (!resident->reportPath.empty() || !resident->eepromPath.empty()) {
        std::atexit(WriteAtExit);
    }
}

} // namespace
} // namespace fifo_emulator
