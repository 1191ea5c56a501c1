// fifo-emulate: runs a program over an emulated FTDI chip on the real
// libftdi1 and libusb, so a capture program can be proven with no board.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "command_line.h"
#include "report.h"
#include "testbed.h"

namespace {

const int kUsageStatus = 64;
const int kCannotRunStatus = 71;

pid_t child = -1;

// A terminal's Ctrl+C reaches the program itself; other stop requests are
// passed on so that it ends, and its report is still written.
void PassOn(int signalNumber)
{
    if (child > 0) {
        kill(child, signalNumber);
    }
}

int RunProgram(const std::vector<std::string> &program, const std::vector<std::string> &environment)
{
    std::vector<char *> arguments;
    for (const std::string &argument : program) {
        arguments.push_back(const_cast<char *>(argument.c_str()));
    }
    arguments.push_back(nullptr);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction passOn {};
    passOn.sa_handler = PassOn;
    struct sigaction oldInterrupt {
    }, oldQuit{}, oldTerminate{}, oldHangUp{};
    sigaction(SIGINT, &ignore, &oldInterrupt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    sigaction(SIGTERM, &passOn, &oldTerminate);
    sigaction(SIGHUP, &passOn, &oldHangUp);

    child = fork();
    if (child == 0) {
        sigaction(SIGINT, &oldInterrupt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
        for (const std::string &entry : environment) {
            const size_t equals = entry.find('=');
            std::string name = entry.substr(0, equals);
            std::string value = entry.substr(equals + 1);
            const char *before = std::getenv(name.c_str());
            if (name == "LD_PRELOAD" && before != nullptr && *before != '\0') {
                value += std::string(":") + before;
            }
            setenv(name.c_str(), value.c_str(), 1);
        }
        // A program built with the address sanitizer finds the preload ahead
        // of its runtime, which is harmless here.
        const char *sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(sanitizer != nullptr ? sanitizer : "") +
                                    (sanitizer != nullptr && *sanitizer != '\0' ? ":" : "") +
                                    "verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        execvp(arguments[0], arguments.data());
        std::fprintf(stderr, "fifo-emulate: %s: %s\n", arguments[0], std::strerror(errno));
        _exit(127);
    }
    if (child < 0) {
        std::perror("fifo-emulate: fork");
        return kCannotRunStatus;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("fifo-emulate: waitpid");
            return kCannotRunStatus;
        }
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

} // namespace

int main(int argc, char **argv)
{
    usb_emulation::EmulateCommand command;
    std::string error;
    if (!usb_emulation::ParseEmulateCommand(argc, argv, &command, &error)) {
        std::fprintf(stderr, "fifo-emulate: %s\n%s", error.c_str(), usb_emulation::kEmulateUsage);
        return kUsageStatus;
    }
    if (command.help) {
        std::fputs(usb_emulation::kEmulateUsage, stdout);
        return 0;
    }
    // The report file is opened first, so a bad path fails before the run.
    FILE *report = nullptr;
    if (!command.reportFile.empty()) {
        report = std::fopen(command.reportFile.c_str(), "w");
        if (report == nullptr) {
            std::fprintf(stderr, "fifo-emulate: %s: %s\n", command.reportFile.c_str(),
                         std::strerror(errno));
            return kCannotRunStatus;
        }
    }
    usb_emulation::Testbed bus;
    const usb_emulation::ChipModel model = command.chipName == "ft2232h"
                                               ? usb_emulation::DualChannelChip(command.serial)
                                               : usb_emulation::SingleChannelChip(command.serial);
    usb_emulation::EmulatedChip &chip = bus.Attach(model, command.stream);
    for (const usb_emulation::FaultRule &rule : command.faults) {
        chip.AddFault(rule);
    }
    const int status = RunProgram(command.program, bus.ChildEnvironment());
    if (report != nullptr) {
        const std::string json = usb_emulation::ReportJson(chip, command.chipName);
        if (std::fputs(json.c_str(), report) < 0 || std::fclose(report) != 0) {
            std::fprintf(stderr, "fifo-emulate: %s: %s\n", command.reportFile.c_str(),
                         std::strerror(errno));
            return status == 0 ? kCannotRunStatus : status;
        }
    }
    return status;
}
