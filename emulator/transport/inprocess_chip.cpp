// Preloaded into the program fifo-emulate runs with --transport inprocess:
// the chip lives here, built from fifo-emulate's own options, and answers
// the program's ioctls in its own process. At the program's exit the chip
// writes its report where fifo-emulate will read it.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "command_line.h"
#include "emulated_chip.h"
#include "inprocess_transport.h"
#include "report.h"

namespace fifo_emulator {
namespace {

struct ResidentChip {
    EmulateCommand command;
    std::unique_ptr<EmulatedChip> chip;
    std::unique_ptr<InprocessTransport> transport;
    std::string reportPath;
    pid_t owner = 0;
};

// Never destroyed: the program's last atexit handlers and threads may
// still be using the device when static objects go.
ResidentChip *resident = nullptr;

void WriteReport()
{
    // A child the program forked has a copy of the chip, not the chip.
    if (resident == nullptr || getpid() != resident->owner || !resident->transport->Opened()) {
        return;
    }
    const std::string json = ReportJson(*resident->chip, resident->command.chipName);
    const int file =
        open(resident->reportPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) {
        std::perror("fifo-emulate: in-process chip report");
        return;
    }
    size_t done = 0;
    while (done < json.size()) {
        const ssize_t wrote = write(file, json.data() + done, json.size() - done);
        if (wrote <= 0) {
            std::perror("fifo-emulate: in-process chip report");
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    close(file);
}

__attribute__((constructor)) void StartChip()
{
    const char *options = std::getenv("FIFO_EMULATE_CHIP_OPTIONS");
    const char *node = std::getenv("FIFO_EMULATE_CHIP_NODE");
    if (options == nullptr || node == nullptr) {
        return;
    }
    auto chip = std::make_unique<ResidentChip>();
    std::string error;
    if (!ParseJoinedOptions(options, &chip->command, &error)) {
        std::fprintf(stderr, "fifo-emulate: in-process chip: %s\n", error.c_str());
        return;
    }
    const EmulateCommand &command = chip->command;
    chip->chip = std::make_unique<EmulatedChip>(command.chipName == "ft2232h"
                                                    ? DualChannelChip(command.serial)
                                                    : SingleChannelChip(command.serial),
                                                command.stream);
    chip->chip->SetScatterGather(command.scatterGather);
    for (const FaultRule &rule : command.faults) {
        chip->chip->AddFault(rule);
    }
    try {
        chip->transport = std::make_unique<InprocessTransport>(*chip->chip, node);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "fifo-emulate: in-process chip: %s\n", failure.what());
        return;
    }
    const char *report = std::getenv("FIFO_EMULATE_CHIP_REPORT");
    chip->reportPath = report != nullptr ? report : "";
    chip->owner = getpid();
    resident = chip.release();
    if (!resident->reportPath.empty()) {
        std::atexit(WriteReport);
    }
}

} // namespace
} // namespace fifo_emulator
