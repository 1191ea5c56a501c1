// fifo-emulate: runs a program over an emulated FTDI chip on the real
// libftdi1 and libusb, so a capture program can be proven with no board.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// The program's path as execvp would find it, looked up before the fork so
// that the child calls nothing but async-signal-safe functions.
std::string FindProgram(const std::string &name)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char *path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) {
            return name;
        }
        start = end + 1;
    }
}

// This process's environment with the testbed's entries over it: LD_PRELOAD
// goes ahead of one the program already has, and a program built with the
// address sanitizer, which finds the preload ahead of its runtime, is told
// that this is harmless here.
std::vector<std::string> ChildEnvironment(const std::vector<std::string> &testbed)
{
    std::vector<std::string> entries;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    auto set = [&](const std::string &name, const std::string &value, bool prepend) {
        for (std::string &entry : entries) {
            if (entry.compare(0, name.size() + 1, name + "=") == 0) {
                const std::string before = entry.substr(name.size() + 1);
                entry = name + "=" + value +
                        (prepend && !before.empty() ? std::string(":") + before : "");
                return;
            }
        }
        entries.push_back(name + "=" + value);
    };
    for (const std::string &entry : testbed) {
        const size_t equals = entry.find('=');
        const std::string name = entry.substr(0, equals);
        set(name, entry.substr(equals + 1), name == "LD_PRELOAD");
    }
    set("ASAN_OPTIONS", "verify_asan_link_order=0", true);
    return entries;
}

int RunProgram(const std::vector<std::string> &program, const std::vector<std::string> &testbed)
{
    const std::string path = FindProgram(program[0]);
    std::vector<char *> arguments;
    for (const std::string &argument : program) {
        arguments.push_back(const_cast<char *>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    std::vector<std::string> environment = ChildEnvironment(testbed);
    std::vector<char *> envp;
    for (std::string &entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    // The child tells why exec failed through this pipe, which exec closes.
    int failure[2];
    if (pipe2(failure, O_CLOEXEC) != 0) {
        std::perror("fifo-emulate: pipe");
        return kCannotRunStatus;
    }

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
        // Only async-signal-safe calls from here: umockdev's thread runs in
        // this process.
        sigaction(SIGINT, &oldInterrupt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
        sigaction(SIGTERM, &oldTerminate, nullptr);
        sigaction(SIGHUP, &oldHangUp, nullptr);
        execve(path.c_str(), arguments.data(), envp.data());
        const int error = errno;
        const ssize_t written = write(failure[1], &error, sizeof error);
        (void)written;
        _exit(127);
    }
    close(failure[1]);
    if (child < 0) {
        close(failure[0]);
        std::perror("fifo-emulate: fork");
        return kCannotRunStatus;
    }
    int error = 0;
    if (read(failure[0], &error, sizeof error) == static_cast<ssize_t>(sizeof error)) {
        std::fprintf(stderr, "fifo-emulate: %s: %s\n", program[0].c_str(), std::strerror(error));
    }
    close(failure[0]);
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

// The report goes to its file; a run whose report is lost does not pass
// as a success.
int WriteReport(FILE *report, const fifo_emulator::EmulateCommand &command, const std::string &json,
                int status)
{
    if (std::fputs(json.c_str(), report) < 0 || std::fclose(report) != 0) {
        std::fprintf(stderr, "fifo-emulate: %s: %s\n", command.reportFile.c_str(),
                     std::strerror(errno));
        return status == 0 ? kCannotRunStatus : status;
    }
    return status;
}

// The EEPROM as the run left it; a run whose image is lost does not pass as
// a success either.
int WriteEeprom(const fifo_emulator::EmulateCommand &command, const std::vector<uint16_t> &image,
                int status)
{
    std::string error;
    if (!fifo_emulator::SaveEepromFile(command.eepromOutFile, image, &error)) {
        std::fprintf(stderr, "fifo-emulate: %s\n", error.c_str());
        return status == 0 ? kCannotRunStatus : status;
    }
    return status;
}

std::string ReadWhole(const std::string &path)
{
    std::ifstream written(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
}

// The chip is loaded into the program and answers there; its report and
// its EEPROM come back through files in the testbed, written as the
// program exits.
int RunWithChipInProgram(fifo_emulator::Testbed &bus, const fifo_emulator::EmulateCommand &command,
                         FILE *report)
{
    std::vector<std::string> environment;
    const std::string reportPath = bus.Folder() + "/inprocess-report.json";
    const std::string eepromPath = bus.Folder() + "/inprocess-eeprom.bin";
    try {
        environment = bus.ChildEnvironment(true);
        environment.push_back("FIFO_EMULATE_CHIP_NODE=" +
                              bus.AttachAnsweredByProgram(fifo_emulator::ModelOf(command.chip)));
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "fifo-emulate: cannot attach the emulated chip: %s\n", failure.what());
        return kCannotRunStatus;
    }
    environment.push_back("FIFO_EMULATE_CHIP_SETTINGS=" +
                          fifo_emulator::SettingsText(command.chip));
    if (report != nullptr) {
        environment.push_back("FIFO_EMULATE_CHIP_REPORT=" + reportPath);
    }
    if (!command.eepromOutFile.empty()) {
        environment.push_back("FIFO_EMULATE_CHIP_EEPROM=" + eepromPath);
    }
    int status = RunProgram(command.program, environment);
    const char *const kNoReport = "the program ended before the chip inside it could report "
                                  "(it never opened the device, or did not exit)";
    if (!command.eepromOutFile.empty()) {
        const std::string bytes = ReadWhole(eepromPath);
        std::vector<uint16_t> image;
        std::string error;
        if (bytes.empty() ||
            !fifo_emulator::LoadEepromFile(eepromPath, bytes.size() / 2, &image, &error)) {
            std::fprintf(stderr, "fifo-emulate: %s: %s\n", command.eepromOutFile.c_str(),
                         kNoReport);
            status = status == 0 ? kCannotRunStatus : status;
        } else {
            status = WriteEeprom(command, image, status);
        }
    }
    if (report == nullptr) {
        return status;
    }
    const std::string json = ReadWhole(reportPath);
    if (json.empty()) {
        std::fprintf(stderr, "fifo-emulate: %s: %s\n", command.reportFile.c_str(), kNoReport);
        std::fclose(report);
        return status == 0 ? kCannotRunStatus : status;
    }
    return WriteReport(report, command, json, status);
}

} // namespace

int main(int argc, char **argv)
{
    fifo_emulator::EmulateCommand command;
    std::string error;
    if (!fifo_emulator::ParseEmulateCommand(argc, argv, &command, &error)) {
        std::fprintf(stderr, "fifo-emulate: %s\n%s", error.c_str(),
                     fifo_emulator::EmulateUsage().c_str());
        return kUsageStatus;
    }
    if (command.help) {
        std::fputs(fifo_emulator::EmulateUsage().c_str(), stdout);
        return 0;
    }
    if (!command.eepromFile.empty()) {
        const size_t words = fifo_emulator::ModelOf(command.chip).eeprom.size();
        if (!fifo_emulator::LoadEepromFile(command.eepromFile, words, &command.chip.eepromImage,
                                           &error)) {
            std::fprintf(stderr, "fifo-emulate: --eeprom %s\n", error.c_str());
            return kUsageStatus;
        }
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
    fifo_emulator::Testbed bus;
    if (command.inprocess) {
        return RunWithChipInProgram(bus, command, report);
    }
    fifo_emulator::EmulatedChip *attached = nullptr;
    try {
        attached =
            &bus.Attach(fifo_emulator::BuildChip(command.chip), fifo_emulator::Transport::Socket);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "fifo-emulate: cannot attach the emulated chip: %s\n", failure.what());
        return kCannotRunStatus;
    }
    const fifo_emulator::EmulatedChip &chip = *attached;
    int status = RunProgram(command.program, bus.ChildEnvironment());
    if (!command.eepromOutFile.empty()) {
        status = WriteEeprom(command, chip.Eeprom(), status);
    }
    if (report != nullptr) {
        return WriteReport(report, command, fifo_emulator::ReportJson(chip, command.chip.chipName),
                           status);
    }
    return status;
}
