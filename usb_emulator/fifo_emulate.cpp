// fifo-emulate: runs a program over an emulated FTDI chip on the real
// libftdi1 and libusb, so a capture program can be proven with no board.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "command_line.h"
#include "eeprom_image_file.h"
#include "report.h"
#include "testbed.h"
#include "thread_annotations.h"

namespace {

// Returned for a wrong command line, too many boards, and input or output files that fail their
// checks before the run.
const int kUsageStatus = 64;
// Returned when the testbed or the program cannot be set up, and in place of a 0 when a requested
// output is lost after the run.
const int kCannotRunStatus = 71;

// Global because a signal handler takes no other argument than the signal. It is -1 until fork
// returns the program's process id.
pid_t child = -1;

// A terminal's Ctrl+C reaches the program itself; other stop requests are
// passed on so that it ends, and its report is still written.
void PassOn(int signalNumber)
{
    // A signal that arrives before the fork is dropped here. The test matters, since kill with -1
    // would signal every process this one may signal, and with 0 its own process group.
    if (child > 0) {
        kill(child, signalNumber);
    }
}

// The program's path as execvp would find it, looked up before the fork so
// that the child calls nothing but async-signal-safe functions.
std::string FindProgram(const std::string &name)
{
    // As with execvp, a name with a slash is a path already and PATH is not consulted.
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char *path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = folders.find(':', start);
        // For the last folder end is npos, and the oversized length makes substr take all that is
        // left. An empty entry means the working directory: "/a::/b" tries /a, then ".", then /b.
        std::string folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) {
            // Nothing was found. The bare name goes to execve, which does no search of its own,
            // and a failure there is reported through RunProgram's pipe.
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
    // Replaces an entry in place or appends a new one. The comparison includes the "=", so
    // LD_PRELOAD does not match a longer name that starts the same way. With prepend, an old value
    // is kept behind the new one: LD_PRELOAD=/a.so set to /t.so becomes /t.so:/a.so.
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

// Runs the program to its end and returns its exit status, or 128 plus the signal that killed it.
// All strings and pointer arrays are built before the fork, because the child must not allocate
// memory, and they stay alive here until the child has called execve.
int RunProgram(const std::vector<std::string> &program, const std::vector<std::string> &testbed)
{
    const std::string path = FindProgram(program[0]);
    std::vector<char *> arguments;
    for (const std::string &argument : program) {
        // execve takes pointers to non-const char but does not write through them.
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
    // A successful exec closes the write end and the parent reads end of file; a failed one leaves
    // the pipe open, so the child can send its errno.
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
    // The handlers go in before the fork, so no moment is left in which a stop request ends this
    // process while the program runs. The old ones are kept for the child to restore, since an
    // ignored signal stays ignored across exec.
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
        // Reached only when execve failed, as it does not return on success.
        const int error = errno;
        const ssize_t written = write(failure[1], &error, sizeof error);
        (void)written;
        // 127 is the shell's status for a command it cannot find, and the parent returns it
        // through WEXITSTATUS. _exit skips the exit handlers and stdio buffers the child copied
        // from the parent, which would otherwise run or be flushed twice.
        _exit(127);
    }
    // This must come before the read below: while the parent holds a write end of its own, the
    // read would never see end of file after a successful exec.
    close(failure[1]);
    if (child < 0) {
        close(failure[0]);
        std::perror("fifo-emulate: fork");
        return kCannotRunStatus;
    }
    int error = 0;
    // Waits until the child has either started the program or failed to. Only a complete int means
    // failure; end of file reads as 0 bytes.
    if (read(failure[0], &error, sizeof error) == static_cast<ssize_t>(sizeof error)) {
        std::fprintf(stderr, "fifo-emulate: %s: %s\n", program[0].c_str(), std::strerror(error));
    }
    close(failure[0]);
    int status = 0;
    // The PassOn handlers are installed without SA_RESTART, so a passed-on signal interrupts the
    // wait, which is then taken up again.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("fifo-emulate: waitpid");
            return kCannotRunStatus;
        }
    }
    // The shell's convention: a program ended by SIGTERM, signal 15, gives 143.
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
    // fputs may only fill the buffer, so a full disk can show as late as fclose, and both results
    // count.
    if (std::fputs(json.c_str(), report) < 0 || std::fclose(report) != 0) {
        std::fprintf(stderr, "fifo-emulate: %s: %s\n", command.reportFile.c_str(),
                     std::strerror(errno));
        // The program's own failure takes precedence: a status of 3 stays 3, and only a 0 becomes
        // kCannotRunStatus.
        return status == 0 ? kCannotRunStatus : status;
    }
    return status;
}

// A board's EEPROM as the run left it; a run whose image is lost does not
// pass as a success either.
int WriteEeprom(const fifo_emulator::Board &board, const std::vector<uint16_t> &image, int status)
{
    const std::string why =
        eeprom_codec::WriteImageFile(board.eepromOutFile, image, eeprom_codec::Existing::Replace);
    // An empty text from WriteImageFile means success; otherwise it holds the reason.
    if (!why.empty()) {
        std::fprintf(stderr, "fifo-emulate: %s: %s\n", board.eepromOutFile.c_str(), why.c_str());
        return status == 0 ? kCannotRunStatus : status;
    }
    return status;
}

// A file that cannot be opened reads as an empty string, which RunWithChipsInProgram takes as no
// report from that chip.
std::string ReadWhole(const std::string &path)
{
    std::ifstream written(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
}

// Takes off the bus the boards a chip inside the program unplugged, and
// brings back those that come back: the chip tells of its unplug over a
// Unix socket in the testbed, the board leaves the bus, and after its time
// the chip is told the device node it comes back on; once it answers
// there, with its EEPROM as it stands, the board is on the bus again.
class ProgramReplugs {
public:
    // Keeps references to the bus and the boards, so both must outlive this object. Once the
    // constructor returns the socket is listening, so a program started afterwards can connect at
    // once.
    ProgramReplugs(fifo_emulator::Testbed &bus, const std::vector<fifo_emulator::Board> &boards,
                   std::string path)
        : bus_(bus), boards_(boards), path_(std::move(path))
    {
        listening_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The >= leaves room for the terminating null, which the copy below includes through its +
        // 1.
        if (listening_ < 0 || path_.size() >= sizeof address.sun_path) {
            throw std::runtime_error("no socket for the chips' replugs");
        }
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        if (bind(listening_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listening_, 16) != 0) {
            close(listening_);
            throw std::runtime_error(path_ + ": " + std::strerror(errno));
        }
        // Started last, since Accept uses the listening socket from its first step.
        accepting_ = std::thread([this] { Accept(); });
    }
    // The order matters. stopping_ is set first, so a thread that wakes sees it; the notification
    // ends waits for a replug, and the shutdown ends a blocked accept4. Accept is joined before
    // serving_ is walked because it is what adds to that vector. The socket is closed last, so its
    // number cannot be reused while Accept still holds it. A Serve blocked in a read ends only
    // when its peer writes or closes, so the program should have ended by now.
    ~ProgramReplugs()
    {
        {
            fifo_locking::MutexLock lock(&mutex_);
            stopping_ = true;
        }
        wake_.NotifyAll();
        shutdown(listening_, SHUT_RDWR);
        accepting_.join();
        for (std::thread &each : serving_) {
            each.join();
        }
        close(listening_);
    }
    ProgramReplugs(const ProgramReplugs &) = delete;
    ProgramReplugs &operator=(const ProgramReplugs &) = delete;
    const std::string &Path() const { return path_; }

private:
    void Accept() EXCLUDES(mutex_)
    {
        for (;;) {
            // Accepts without the lock, because this call can block for the whole run and the
            // destructor needs the lock to set stopping_.
            const int client = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            fifo_locking::MutexLock lock(&mutex_);
            if (stopping_) {
                // A client may have connected just before the stop. No thread will serve it, so it
                // is closed here.
                if (client >= 0) {
                    close(client);
                }
                return;
            }
            if (client >= 0) {
                // Each client gets its own thread, since Serve can wait a long time for a replug
                // and must not hold up other boards. Closing in this lambda covers every early
                // return of Serve.
                serving_.emplace_back([this, client] {
                    Serve(client);
                    close(client);
                });
            }
        }
    }

    static std::string ReadLine(int client)
    {
        std::string line;
        char c = 0;
        // Reads one byte at a time so that nothing after the newline is taken from the socket and
        // lost to the next call. End of file or an error also ends the line, with whatever had
        // arrived.
        while (read(client, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }

    // One replug in lines of text: the chip sends "unplug 0", gets "gone" and later "node" with a
    // path, sends "ready" with its EEPROM image, and gets "back". Any failure or unexpected line
    // ends the exchange early, and a board already removed then stays off the bus.
    void Serve(int client) EXCLUDES(mutex_)
    {
        const std::string unplug = ReadLine(client);
        size_t board = 0;
        // The index comes from the other process, so it is checked before it selects a board.
        if (std::sscanf(unplug.c_str(), "unplug %zu", &board) != 1 || board >= boards_.size()) {
            return;
        }
        // The board is removed before "gone" is sent, so a chip that has read the answer knows its
        // board has left the bus.
        bus_.Remove(board);
        const char gone[] = "gone\n";
        // The - 1 leaves out the literal's terminating null. A negative replugAfterMs means the
        // board does not come back.
        if (write(client, gone, sizeof gone - 1) != static_cast<ssize_t>(sizeof gone - 1) ||
            boards_[board].chip.replugAfterMs < 0) {
            return;
        }
        const auto due = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(boards_[board].chip.replugAfterMs);
        {
            // The lock is held only for the wait, not for the socket calls after it, which may
            // block. The wait ends early when the destructor sets stopping_.
            fifo_locking::MutexLock lock(&mutex_);
            if (wake_.WaitUntil(&mutex_, due, [this]() REQUIRES(mutex_) { return stopping_; })) {
                return;
            }
        }
        const std::string node = "node " + bus_.NextNode(board) + "\n";
        if (write(client, node.data(), node.size()) != static_cast<ssize_t>(node.size())) {
            return;
        }
        fifo_emulator::ChipSettings settings = boards_[board].chip;
        std::string error;
        const std::string ready = ReadLine(client);
        // The text after "ready " is put behind "eeprom-image " so that the ordinary settings
        // parser can read it.
        if (ready.compare(0, 6, "ready ") != 0 ||
            !fifo_emulator::ParseSettingsText("eeprom-image " + ready.substr(6), &settings,
                                              &error)) {
            return;
        }
        // Starts again from the board's configured settings and takes over only the image, so
        // nothing else the parser may have set from the chip's line reaches the model.
        fifo_emulator::ChipSettings returned = boards_[board].chip;
        returned.eepromImage = settings.eepromImage;
        bus_.Return(board, fifo_emulator::ModelOf(returned));
        const char back[] = "back\n";
        const ssize_t wrote = write(client, back, sizeof back - 1);
        (void)wrote; // a program that has gone has no folders to show
    }

    fifo_emulator::Testbed &bus_;
    // Read by the serving threads without a lock, so the boards must not change while this object
    // lives.
    const std::vector<fifo_emulator::Board> &boards_;
    const std::string path_;
    int listening_ = -1;
    fifo_locking::Mutex mutex_;
    fifo_locking::CondVar wake_;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::vector<std::thread> serving_ GUARDED_BY(mutex_);
    std::thread accepting_;
};

// Decides both whether main calls EnsurePreload and whether the replug socket is opened.
bool AnyUnplug(const fifo_emulator::EmulateCommand &command)
{
    for (const fifo_emulator::Board &board : command.boards) {
        for (const fifo_emulator::FaultRule &rule : board.chip.faults) {
            if (rule.how == fifo_emulator::How::Unplug) {
                return true;
            }
        }
    }
    return false;
}

// The chips are loaded into the program and answer there; their reports
// and EEPROMs come back through files in the testbed, written as the
// program exits.
int RunWithChipsInProgram(fifo_emulator::Testbed &bus, const fifo_emulator::EmulateCommand &command,
                          FILE *report)
{
    std::vector<std::string> environment;
    const std::string reportPrefix = bus.Folder() + "/inprocess-report";
    const std::string eepromPrefix = bus.Folder() + "/inprocess-eeprom";
    // Declared outside the try block because it must keep serving while the program runs.
    std::unique_ptr<ProgramReplugs> replugs;
    try {
        environment = bus.ChildEnvironment(true);
        std::vector<fifo_emulator::NodeSettings> boards;
        for (const fifo_emulator::Board &board : command.boards) {
            // Boards are attached in command order, so the index of a board here is also the
            // number in its output file names and the one Serve looks up.
            boards.push_back(
                {bus.AttachAnsweredByProgram(fifo_emulator::ModelOf(board.chip)), board.chip});
        }
        // Pairs the node each board was attached on with its settings, and passes them all to the
        // chips in one variable.
        environment.push_back("FIFO_EMULATE_CHIP_SETTINGS=" + fifo_emulator::BoardsText(boards));
        if (AnyUnplug(command)) {
            replugs = std::make_unique<ProgramReplugs>(bus, command.boards,
                                                       bus.Folder() + "/replug.socket");
            environment.push_back("FIFO_EMULATE_CHIP_REPLUG=" + replugs->Path());
        }
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "fifo-emulate: cannot attach the emulated chip: %s\n", failure.what());
        return kCannotRunStatus;
    }
    bool eepromOut = false;
    for (const fifo_emulator::Board &board : command.boards) {
        eepromOut = eepromOut || !board.eepromOutFile.empty();
    }
    if (report != nullptr) {
        // The chips are asked for reports only if one was requested. Each board has its own file,
        // the first ending in "-0.json".
        environment.push_back("FIFO_EMULATE_CHIP_REPORT=" + reportPrefix);
    }
    if (eepromOut) {
        environment.push_back("FIFO_EMULATE_CHIP_EEPROM=" + eepromPrefix);
    }
    int status = RunProgram(command.program, environment);
    // Stops the replug threads before any results are read. The program has ended by now, which
    // closes its side of the connections that Serve may be reading.
    replugs.reset();
    const char *const kNoReport = "the program ended before the chip inside it could report "
                                  "(it never opened the device, or did not exit)";
    for (size_t index = 0; index < command.boards.size(); ++index) {
        const fifo_emulator::Board &board = command.boards[index];
        if (board.eepromOutFile.empty()) {
            continue;
        }
        const std::string path = eepromPrefix + "-" + std::to_string(index) + ".bin";
        std::vector<uint16_t> image;
        // ReadImageFile returns a reason on failure, so a text that is not empty means this board
        // left no usable image.
        if (!eeprom_codec::ReadImageFile(path, &image).empty()) {
            std::fprintf(stderr, "fifo-emulate: %s: %s\n", board.eepromOutFile.c_str(), kNoReport);
            // The loop goes on, so one lost image does not keep the other boards' images from
            // being written.
            status = status == 0 ? kCannotRunStatus : status;
        } else {
            status = WriteEeprom(board, image, status);
        }
    }
    if (report == nullptr) {
        return status;
    }
    std::vector<std::string> reports;
    bool anyReport = false;
    for (size_t index = 0; index < command.boards.size(); ++index) {
        reports.push_back(ReadWhole(reportPrefix + "-" + std::to_string(index) + ".json"));
        // One report is enough to go on. A chip that was never opened leaves an empty text at its
        // index, which keeps the others in board order.
        anyReport = anyReport || !reports.back().empty();
    }
    if (!anyReport) {
        std::fprintf(stderr, "fifo-emulate: %s: %s\n", command.reportFile.c_str(), kNoReport);
        // The file was already truncated when main opened it, so it is left empty.
        std::fclose(report);
        return status == 0 ? kCannotRunStatus : status;
    }
    // Boards given explicitly produce an array, even for one board; otherwise the single report
    // stands alone. reports[0] exists here because anyReport is true.
    return WriteReport(report, command,
                       command.boardsGiven ? fifo_emulator::ReportArray(reports) : reports[0],
                       status);
}

} // namespace

// Everything that can be refused is checked before a testbed exists: arguments, EEPROM images,
// number of boards, then outputs. After that the chips either run inside the program, through
// RunWithChipsInProgram, or are attached here and answer over a socket.
int main(int argc, char **argv)
{
    fifo_emulator::EmulateCommand command;
    std::string error;
    switch (fifo_emulator::ParseEmulateCommand(argc, argv, &command, &error)) {
    case command_line::Outcome::Help:
        std::fputs(command_line::HelpText(EmulateTool()).c_str(), stdout);
        return 0;
    case command_line::Outcome::Version:
        std::printf("fifo-emulate %s\n", FIFO_EMULATE_VERSION);
        return 0;
    case command_line::Outcome::Usage:
        std::fputs(command_line::UsageLine(EmulateTool(), error).c_str(), stderr);
        return kUsageStatus;
    case command_line::Outcome::Run:
        break;
    }
    if (AnyUnplug(command)) {
        // udev's listeners hear of a board leaving and coming back through
        // the testbed's events, which are told from a process that sees the
        // testbed's /sys as its own.
        fifo_emulator::EnsurePreload(argc, argv);
    }
    for (fifo_emulator::Board &board : command.boards) {
        if (board.eepromFile.empty()) {
            continue;
        }
        // The size comes from the model of the configured chip and is passed to the reader. The
        // image is stored in the board's settings, so this must happen before any chip is built
        // from them.
        const size_t words = fifo_emulator::ModelOf(board.chip).eeprom.size();
        const std::string why =
            eeprom_codec::ReadImageFile(board.eepromFile, &board.chip.eepromImage, words);
        if (!why.empty()) {
            std::fprintf(stderr, "fifo-emulate: --eeprom %s: %s\n", board.eepromFile.c_str(),
                         why.c_str());
            return kUsageStatus;
        }
    }
    // Port 1 stays empty, as the tree has always had it.
    if (command.boards.size() > static_cast<size_t>(fifo_emulator::kRootHubPorts - 1)) {
        std::fprintf(stderr, "fifo-emulate: the root hub has ports for %d boards\n",
                     fifo_emulator::kRootHubPorts - 1);
        return kUsageStatus;
    }
    // Every output is checked before the run, so what the program did is
    // not lost to a path that cannot be written.
    std::vector<std::string> outputs;
    if (!command.reportFile.empty()) {
        outputs.push_back(command.reportFile);
    }
    for (const fifo_emulator::Board &board : command.boards) {
        if (!board.eepromOutFile.empty()) {
            outputs.push_back(board.eepromOutFile);
        }
    }
    for (const std::string &output : outputs) {
        if (!fifo_emulator::OutputWritable(output, &error)) {
            std::fprintf(stderr, "fifo-emulate: %s\n", error.c_str());
            return kUsageStatus;
        }
    }
    // Stays null when no report was asked for, and the code after the run tests for that.
    FILE *report = nullptr;
    if (!command.reportFile.empty()) {
        report = std::fopen(command.reportFile.c_str(), "w");
        if (report == nullptr) {
            std::fprintf(stderr, "fifo-emulate: %s: %s\n", command.reportFile.c_str(),
                         std::strerror(errno));
            return kUsageStatus;
        }
    }
    // Lives until main returns, because the chips' state and the files in its folder are still
    // read after the program ends.
    fifo_emulator::Testbed bus;
    if (command.inprocess) {
        return RunWithChipsInProgram(bus, command, report);
    }
    try {
        for (const fifo_emulator::Board &board : command.boards) {
            bus.Attach(fifo_emulator::BuildChip(board.chip), fifo_emulator::Transport::Socket,
                       std::chrono::milliseconds(board.chip.replugAfterMs));
        }
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "fifo-emulate: cannot attach the emulated chip: %s\n", failure.what());
        return kCannotRunStatus;
    }
    // Returns only after the program has ended, so the EEPROMs and reports below show the final
    // state.
    int status = RunProgram(command.program, bus.ChildEnvironment());
    std::vector<std::string> reports;
    for (size_t index = 0; index < command.boards.size(); ++index) {
        const fifo_emulator::Board &board = command.boards[index];
        // Looked up by index after the run rather than kept from Attach, since a board may have
        // been replugged meanwhile.
        const fifo_emulator::EmulatedChip &chip = bus.Current(index);
        if (!board.eepromOutFile.empty()) {
            // The image is written even if the program failed. The status is threaded through each
            // call, so once it is not 0 it stays as it is.
            status = WriteEeprom(board, chip.Eeprom(), status);
        }
        reports.push_back(fifo_emulator::ReportJson(chip, board.chip.chipName, bus.Replugs(index)));
    }
    if (report != nullptr) {
        return WriteReport(report, command,
                           command.boardsGiven ? fifo_emulator::ReportArray(reports) : reports[0],
                           status);
    }
    return status;
}
