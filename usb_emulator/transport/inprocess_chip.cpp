// Preloaded into the program fifo-emulate runs with --transport inprocess:
// the chips live here, one for each board, built from the settings
// fifo-emulate hands over, and answer the program's ioctls in its own
// process. At the program's exit each writes its report and its EEPROM
// where fifo-emulate will read them.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/un.h> // not sys/un.h, whose string.h finds the EEPROM code's strings.h
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "chip_settings.h"
#include "command_line.h"
#include "eeprom_image_file.h"
#include "emulated_chip.h"
#include "inprocess_transport.h"
#include "number_text.h"
#include "report.h"
#include "sysfs_tree.h"
#include "thread_annotations.h"

namespace fifo_emulator {
namespace {

using fifo_locking::MutexLock;

// One board, and the chip of each of its power-ups with the transport
// that answers its device node.
struct ResidentBoard {
    size_t index = 0;
    ChipSettings settings;
    mutable fifo_locking::Mutex mutex;
    std::vector<std::unique_ptr<EmulatedChip>> chips GUARDED_BY(mutex);
    std::vector<std::unique_ptr<InprocessTransport>> transports GUARDED_BY(mutex);
};

struct Resident {
    std::vector<std::unique_ptr<ResidentBoard>> boards;
    std::string reportPrefix;
    std::string eepromPrefix;
    std::string replugPath;
    pid_t owner = 0;
};

// Never destroyed: the program's last atexit handlers and threads may
// still be using the device when static objects go.
Resident *resident = nullptr;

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
    if (resident == nullptr || getpid() != resident->owner) {
        return;
    }
    for (const std::unique_ptr<ResidentBoard> &board : resident->boards) {
        MutexLock lock(&board->mutex);
        // The board as its latest power-up that the program opened saw it.
        size_t life = board->chips.size();
        while (life > 0 && !board->transports[life - 1]->Opened()) {
            --life;
        }
        if (life == 0) {
            continue;
        }
        const EmulatedChip &chip = *board->chips[life - 1];
        const std::string name = "-" + std::to_string(board->index);
        if (!resident->reportPrefix.empty() &&
            !WriteFile(resident->reportPrefix + name + ".json",
                       ReportJson(chip, board->settings.chipName, static_cast<int>(life) - 1))) {
            std::perror("fifo-emulate: in-process chip report");
        }
        if (resident->eepromPrefix.empty()) {
            continue;
        }
        const std::string path = resident->eepromPrefix + name + ".bin";
        const std::string why =
            eeprom_codec::WriteImageFile(path, chip.Eeprom(), eeprom_codec::Existing::Replace);
        if (!why.empty()) {
            std::fprintf(stderr, "fifo-emulate: in-process chip EEPROM: %s: %s\n", path.c_str(),
                         why.c_str());
        }
    }
}

void Replug(ResidentBoard *board, int link);

std::string ReadLine(int link)
{
    std::string line;
    char c = 0;
    while (read(link, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

// Tells fifo-emulate of the unplug and waits until the board is off the
// bus, as the kernel has removed a device by the time its URBs fail; the
// link stays open for the board's return. -1 when fifo-emulate cannot be
// told.
int TellUnplugged(const ResidentBoard &board)
{
    const int link = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", resident->replugPath.c_str());
    if (link < 0 || connect(link, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::perror("fifo-emulate: in-process chip unplug");
        if (link >= 0) {
            close(link);
        }
        return -1;
    }
    const std::string unplug = "unplug " + std::to_string(board.index) + "\n";
    if (write(link, unplug.data(), unplug.size()) != static_cast<ssize_t>(unplug.size()) ||
        ReadLine(link) != "gone") {
        close(link);
        return -1;
    }
    return link;
}

// Its folders in the testbed fifo-emulate made follow the chip here as
// they follow a chip fifo-emulate holds; a chip that comes back shows
// them once fifo-emulate has them all again, as it stands by then.
void ShowBindings(const ResidentBoard &board, EmulatedChip &chip, bool cameBack)
{
    const char *root = std::getenv("UMOCKDEV_DIR");
    if (root == nullptr) {
        return;
    }
    const std::vector<std::string> paths =
        InterfacePaths(ChipOnPort(chip.Model(), BoardPort(board.index), 0));
    auto show = [folder = std::string(root), paths](size_t interface, const std::string &driver) {
        if (interface < paths.size()) {
            ShowBinding(folder, paths[interface], driver);
        }
    };
    if (cameBack) {
        chip.Usbfs().OnBindingFromNow(show);
    } else {
        chip.Usbfs().OnBinding(show);
    }
}

void Watch(ResidentBoard *board, EmulatedChip &chip)
{
    if (resident->replugPath.empty()) {
        return;
    }
    // Told under the chip's lock; the return goes on in a thread of its own.
    chip.Usbfs().OnUnplug([board] {
        const int link = TellUnplugged(*board);
        if (link >= 0 && board->settings.replugAfterMs >= 0) {
            std::thread([board, link] { Replug(board, link); }).detach();
        } else if (link >= 0) {
            close(link);
        }
    });
}

// After its time fifo-emulate names the device node the board comes back
// on; the chip powered up again answers there before the board is on the
// bus again.
void Replug(ResidentBoard *board, int link)
{
    const std::string node = ReadLine(link);
    if (node.compare(0, 5, "node ") != 0) {
        close(link);
        return;
    }
    std::string ready;
    EmulatedChip *back = nullptr;
    {
        MutexLock lock(&board->mutex);
        std::unique_ptr<EmulatedChip> chip = board->chips.back()->PoweredUpAgain();
        back = chip.get();
        Watch(board, *chip);
        try {
            board->transports.push_back(
                std::make_unique<InprocessTransport>(*chip, node.substr(5)));
        } catch (const std::exception &failure) {
            std::fprintf(stderr, "fifo-emulate: in-process chip: %s\n", failure.what());
            close(link);
            return;
        }
        ready = "ready " + number_text::HexWords(chip->Model().eeprom);
        board->chips.push_back(std::move(chip));
    }
    ready += "\n";
    // The program may find the board while fifo-emulate is still adding
    // its folders; they are not the chip's to change until all are there.
    if (write(link, ready.data(), ready.size()) == static_cast<ssize_t>(ready.size()) &&
        ReadLine(link) == "back") {
        ShowBindings(*board, *back, true);
    }
    close(link);
}

__attribute__((constructor)) void StartChips()
{
    const char *settings = std::getenv("FIFO_EMULATE_CHIP_SETTINGS");
    if (settings == nullptr) {
        return;
    }
    std::vector<NodeSettings> boards;
    std::string error;
    if (!ParseBoardsText(settings, &boards, &error)) {
        std::fprintf(stderr, "fifo-emulate: in-process chip: %s\n", error.c_str());
        return;
    }
    auto made = std::make_unique<Resident>();
    const char *report = std::getenv("FIFO_EMULATE_CHIP_REPORT");
    const char *eeprom = std::getenv("FIFO_EMULATE_CHIP_EEPROM");
    const char *replug = std::getenv("FIFO_EMULATE_CHIP_REPLUG");
    made->reportPrefix = report != nullptr ? report : "";
    made->eepromPrefix = eeprom != nullptr ? eeprom : "";
    made->replugPath = replug != nullptr ? replug : "";
    made->owner = getpid();
    resident = made.get();
    for (size_t index = 0; index < boards.size(); ++index) {
        auto board = std::make_unique<ResidentBoard>();
        board->index = index;
        board->settings = boards[index].settings;
        MutexLock lock(&board->mutex);
        board->chips.push_back(BuildChip(board->settings));
        try {
            board->transports.push_back(
                std::make_unique<InprocessTransport>(*board->chips.back(), boards[index].node));
        } catch (const std::exception &failure) {
            std::fprintf(stderr, "fifo-emulate: in-process chip: %s\n", failure.what());
            resident = nullptr;
            return;
        }
        Watch(board.get(), *board->chips.back());
        ShowBindings(*board, *board->chips.back(), false);
        made->boards.push_back(std::move(board));
    }
    made.release();
    if (!resident->reportPrefix.empty() || !resident->eepromPrefix.empty()) {
        std::atexit(WriteAtExit);
    }
}

} // namespace
} // namespace fifo_emulator
