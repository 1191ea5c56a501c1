// One reader of the chip's stream, run under fifo-emulate by the benchmark.
// Each keeps 16 transfers of 64 KiB in flight, and with CHECK counter8
// checks the stream with fifo-capture's own counter check (none: no check):
//   adapter BYTES CHECK     ReadWithTimeout on 64 KiB blocks over this project's driver
//   read BYTES CHECK        FT_Read of 64 KiB blocks over this project's driver
//   borrow BYTES CHECK      FIFO_BorrowRead of up to 64 KiB over this project's driver, the
//                           lent runs checked where they lie
//   readstream BYTES CHECK  libftdi's own ftdi_readstream
//   raw BYTES CHECK         bare libusb: the ceiling
//   copying BYTES CHECK     bare libusb copying each packet's data into a 64 KiB
//                           block, as any read into a caller's buffer must, the
//                           copies checked: the floor of FT_Read's cost
//   idle SECONDS            an open, configured device nobody reads
//   run PROGRAM...          another program, timed as a whole process, its chip
//                           thread apart
// It prints bytes, seconds, its own processor time, and the system calls
// (and the futex calls among them) its threads made while it streamed, on
// one line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ftdi.h>
#include <libusb.h>
#include <linux/perf_event.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "device_serial.h"
#include "fifo_setup/device.h"
#include "stream_check.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kTransfers = 16;
const int kTransferBytes = 65536;
const int kPacket = 512;

double CpuSeconds(const rusage &usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Whether a thread of a process is the in-process chip's own clock
// thread, which stands for the chip and the host controller and is no cost
// of the reader's. Its work inside the reader's ioctls stays the reader's,
// as a kernel's would.
bool IsChipThread(const std::string &process, const char *task)
{
    char name[32] = {};
    FILE *file = std::fopen((process + "/task/" + task + "/comm").c_str(), "r");
    if (file == nullptr) {
        return false;
    }
    const bool named = std::fgets(name, sizeof name, file) != nullptr &&
                       std::strcmp(name, "fifo-chip-clock\n") == 0;
    std::fclose(file);
    return named;
}

// The processor time of this process's chip thread; 0 when the chip is
// over the socket.
double ChipThreadSeconds()
{
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0;
    }
    double seconds = 0;
    for (dirent *entry; (entry = readdir(tasks)) != nullptr;) {
        // The processor clock of another thread of this process, by its id.
        const clockid_t clock = static_cast<clockid_t>(~std::atoi(entry->d_name) * 8 + 6);
        timespec spent{};
        if (IsChipThread("/proc/self", entry->d_name) && clock_gettime(clock, &spent) == 0) {
            seconds += static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
        }
    }
    closedir(tasks);
    return seconds;
}

// The same of another process, from the scheduler's count in nanoseconds.
double ChipThreadSecondsOf(pid_t process)
{
    const std::string folder = "/proc/" + std::to_string(process);
    DIR *tasks = opendir((folder + "/task").c_str());
    if (tasks == nullptr) {
        return 0;
    }
    double seconds = 0;
    for (dirent *entry; (entry = readdir(tasks)) != nullptr;) {
        unsigned long long nanoseconds = 0;
        FILE *file =
            IsChipThread(folder, entry->d_name)
                ? std::fopen((folder + "/task/" + entry->d_name + "/schedstat").c_str(), "r")
                : nullptr;
        if (file != nullptr) {
            if (std::fscanf(file, "%llu", &nanoseconds) == 1) {
                seconds += static_cast<double>(nanoseconds) / 1e9;
            }
            std::fclose(file);
        }
    }
    closedir(tasks);
    return seconds;
}

// The kernel's count of a tracepoint's hits, for every thread of this
// process but the chip's and every thread those start later: exact, and
// cheap enough not to move what it counts. The benchmark names the
// tracepoint by its id in the environment, since /sys here is the emulated
// bus's. Unread (-1) where it names none or the kernel lets this process
// count none.
class TracepointCount {
public:
    explicit TracepointCount(const char *variable)
    {
        const char *named = std::getenv(variable);
        const unsigned long long id = named != nullptr ? std::strtoull(named, nullptr, 10) : 0;
        const bool known = id != 0;
        DIR *tasks = known ? opendir("/proc/self/task") : nullptr;
        if (tasks == nullptr) {
            return;
        }
        perf_event_attr attr{};
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.size = sizeof attr;
        attr.config = id;
        attr.inherit = 1;
        for (dirent *entry; (entry = readdir(tasks)) != nullptr;) {
            if (entry->d_name[0] == '.' || IsChipThread("/proc/self", entry->d_name)) {
                continue;
            }
            const int counter = static_cast<int>(
                syscall(SYS_perf_event_open, &attr, std::atoi(entry->d_name), -1, -1, 0));
            if (counter < 0) {
                failed_ = true;
                continue;
            }
            counters_.push_back(counter);
        }
        closedir(tasks);
    }
    TracepointCount(const TracepointCount &) = delete;
    TracepointCount &operator=(const TracepointCount &) = delete;
    ~TracepointCount()
    {
        for (const int counter : counters_) {
            close(counter);
        }
    }
    long long Hits() const
    {
        long long hits = 0;
        for (const int counter : counters_) {
            uint64_t value = 0;
            if (read(counter, &value, sizeof value) != sizeof value) {
                return -1;
            }
            hits += static_cast<long long>(value);
        }
        return failed_ || counters_.empty() ? -1 : hits;
    }

private:
    std::vector<int> counters_;
    bool failed_ = false;
};

// Processor time so far: the reader's own, the chip's thread left out, and
// the chip's thread's.
struct CpuMark {
    double own;
    double chip;
};

CpuMark Mark()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double chip = ChipThreadSeconds();
    return {CpuSeconds(usage) - chip, chip};
}

// The system calls from the reader's start, the futex calls apart.
struct CallCount {
    TracepointCount calls{"FIFO_BENCH_SYSCALL_TRACEPOINT"};
    TracepointCount futex{"FIFO_BENCH_FUTEX_TRACEPOINT"};
};

void Print(unsigned long long bytes, Clock::time_point start, const CpuMark &before,
           unsigned long long breaks, const CallCount &counted)
{
    const long long calls = counted.calls.Hits();
    const long long futex = counted.futex.Hits();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const CpuMark now = Mark();
    std::printf("bytes=%llu seconds=%.4f cpu=%.4f breaks=%llu chip_cpu=%.4f syscalls=%lld "
                "futex=%lld\n",
                bytes, seconds, now.own - before.own, breaks, now.chip - before.chip, calls, futex);
}

// Opens the device in synchronous FIFO mode with 64 KiB transfers and a 2 ms
// latency timer, its receive queue empty; without fifo-setup's pause, so a
// reader is timed from its first byte.
bool OpenForStreaming()
{
    if (OpenDevice() != 1) {
        return false;
    }
    FT_SetBitMode(deviceHandle, 0xFF, 0x00);
    FT_SetBitMode(deviceHandle, 0xFF, 0x40);
    FT_SetUSBParameters(deviceHandle, 65536, 65536);
    FT_SetLatencyTimer(deviceHandle, 2);
    PurgeReceive();
    return true;
}

// Times one reader over the stream: `next` takes one block, feeds it to
// the check and gives its bytes, 0 to stop. The device is let go after.
template <typename NextBlock>
int TimeReader(unsigned long long wanted, CounterCheck mode, NextBlock next)
{
    StreamCheck check;
    check.mode = mode;
    unsigned long long got = 0;
    const CpuMark cpu = Mark();
    const CallCount calls;
    const Clock::time_point start = Clock::now();
    while (got < wanted) {
        const uint32_t bytes = next(&check);
        if (bytes == 0) {
            break;
        }
        got += bytes;
    }
    Print(got, start, cpu, check.breaks, calls);
    ReleaseDevice();
    return 0;
}

int Adapter(unsigned long long wanted, CounterCheck mode)
{
    if (!OpenForStreaming()) {
        return 1;
    }
    std::vector<uint8_t> block(65536);
    return TimeReader(wanted, mode, [&block](StreamCheck *check) -> uint32_t {
        uint32_t read = 0;
        ReadWithTimeout(block.data(), static_cast<uint32_t>(block.size()), &read);
        if (lastStatus != FT_OK || read == 0) {
            return 0;
        }
        FeedStreamCheck(check, block.data(), read);
        return read;
    });
}

// The driver's own read, as a program written to the driver's API alone
// reads: the wait is FT_Read's, for a whole block or its time-out.
int DriverRead(unsigned long long wanted, CounterCheck mode)
{
    if (!OpenForStreaming()) {
        return 1;
    }
    FT_SetTimeouts(deviceHandle, 1000, 0);
    std::vector<uint8_t> block(kTransferBytes);
    return TimeReader(wanted, mode, [&block](StreamCheck *check) -> uint32_t {
        uint32_t read = 0;
        if (FT_Read(deviceHandle, block.data(), static_cast<uint32_t>(block.size()), &read) !=
                FT_OK ||
            read == 0) {
            return 0;
        }
        FeedStreamCheck(check, block.data(), read);
        return read;
    });
}

// The adapter's own streaming read: what the chip sent, lent where it
// landed, as a program that needs no copy of its own reads it.
int Borrow(unsigned long long wanted, CounterCheck mode)
{
    if (!OpenForStreaming()) {
        return 1;
    }
    FT_SetTimeouts(deviceHandle, 1000, 0);
    std::vector<FIFO_RUN> runs(kTransferBytes / kPacket);
    return TimeReader(wanted, mode, [&runs](StreamCheck *check) -> uint32_t {
        uint32_t lent = 0;
        uint32_t bytes = 0;
        if (FIFO_BorrowRead(deviceHandle, kTransferBytes, runs.data(),
                            static_cast<uint32_t>(runs.size()), &lent, &bytes) != FT_OK ||
            bytes == 0) {
            return 0;
        }
        for (uint32_t index = 0; index < lent; ++index) {
            FeedStreamCheck(check, runs[index].bytes, runs[index].count);
        }
        FIFO_ReturnRead(deviceHandle);
        return bytes;
    });
}

struct StreamState {
    unsigned long long got = 0;
    unsigned long long wanted = 0;
    StreamCheck check;
    Clock::time_point start;
    CpuMark cpu{};
    const CallCount *calls = nullptr;
    bool printed = false;
};

int OnStream(uint8_t *buffer, int length, FTDIProgressInfo *, void *user)
{
    auto *state = static_cast<StreamState *>(user);
    if (length > 0) {
        FeedStreamCheck(&state->check, buffer, static_cast<size_t>(length));
        state->got += static_cast<unsigned long long>(length);
    }
    // Timed to the last byte wanted, as the other readers are: what
    // ftdi_readstream does after (cancelling and waiting out its timeout
    // for transfers no longer in flight) is no part of the stream's rate.
    if (state->got >= state->wanted && !state->printed) {
        Print(state->got, state->start, state->cpu, state->check.breaks, *state->calls);
        state->printed = true;
    }
    return state->got >= state->wanted ? 1 : 0;
}

int ReadStream(unsigned long long wanted, CounterCheck mode)
{
    ftdi_context *context = ftdi_new();
    if (context == nullptr ||
        ftdi_usb_open_desc(context, 0x0403, 0x6014, nullptr, DEVICE_SERIAL) < 0) {
        std::fprintf(stderr, "readstream: open failed\n");
        return 1;
    }
    // Its wait is usb_read_timeout in microseconds past whole seconds:
    // under one second, or libusb refuses it.
    context->usb_read_timeout = 500;
    ftdi_set_bitmode(context, 0xFF, BITMODE_RESET);
    ftdi_set_bitmode(context, 0xFF, BITMODE_SYNCFF);
    ftdi_set_latency_timer(context, 2);
    StreamState state;
    state.wanted = wanted;
    state.check.mode = mode;
    state.cpu = Mark();
    const CallCount calls;
    state.calls = &calls;
    state.start = Clock::now();
    // It says "cleanup" on standard error as it ends; the figures need no such word.
    std::fflush(stderr);
    const int savedError = dup(STDERR_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO);
    ftdi_readstream(context, OnStream, &state, kTransferBytes / kPacket, kTransfers);
    dup2(savedError, STDERR_FILENO);
    close(devNull);
    close(savedError);
    if (!state.printed) {
        Print(state.got, state.start, state.cpu, state.check.breaks, calls);
    }
    ftdi_usb_close(context);
    ftdi_free(context);
    return 0;
}

struct RawState {
    unsigned long long got = 0;
    unsigned long long wanted = 0;
    int inFlight = 0;
    bool failed = false;
    StreamCheck check;
    uint8_t *block = nullptr; // a copying reader's, as a caller's buffer
    size_t filled = 0;
};

void LIBUSB_CALL OnRaw(libusb_transfer *transfer)
{
    auto *state = static_cast<RawState *>(transfer->user_data);
    --state->inFlight;
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED) {
        state->failed = true;
        return;
    }
    for (int offset = 0; offset < transfer->actual_length; offset += kPacket) {
        const int end = std::min(transfer->actual_length, offset + kPacket);
        if (end - offset > 2) {
            const uint8_t *payload = transfer->buffer + offset + 2;
            const size_t size = static_cast<size_t>(end - offset - 2);
            if (state->block != nullptr) {
                if (state->filled + size > kTransferBytes) {
                    state->filled = 0;
                }
                std::memcpy(state->block + state->filled, payload, size);
                payload = state->block + state->filled;
                state->filled += size;
            }
            FeedStreamCheck(&state->check, payload, size);
            state->got += size;
        }
    }
    if (state->got < state->wanted && libusb_submit_transfer(transfer) == 0) {
        ++state->inFlight;
    }
}

int Raw(unsigned long long wanted, CounterCheck mode, bool copying)
{
    libusb_context *context = nullptr;
    libusb_init(&context);
    libusb_device_handle *handle = libusb_open_device_with_vid_pid(context, 0x0403, 0x6014);
    if (handle == nullptr) {
        std::fprintf(stderr, "raw: open failed\n");
        return 1;
    }
    libusb_set_auto_detach_kernel_driver(handle, 1);
    libusb_claim_interface(handle, 0);
    // The bit mode reset, then synchronous FIFO mode, then a 2 ms latency
    // timer: what every reader here asks of the chip.
    libusb_control_transfer(handle, 0x40, 0x0B, 0x0000, 1, nullptr, 0, 1000);
    libusb_control_transfer(handle, 0x40, 0x0B, 0x40FF, 1, nullptr, 0, 1000);
    libusb_control_transfer(handle, 0x40, 0x09, 2, 1, nullptr, 0, 1000);
    RawState state;
    state.wanted = wanted;
    state.check.mode = mode;
    std::vector<uint8_t> block(kTransferBytes);
    state.block = copying ? block.data() : nullptr;
    std::vector<std::vector<uint8_t>> buffers(kTransfers, std::vector<uint8_t>(kTransferBytes));
    std::vector<libusb_transfer *> transfers;
    const CpuMark cpu = Mark();
    const CallCount calls;
    const Clock::time_point start = Clock::now();
    for (int index = 0; index < kTransfers; ++index) {
        libusb_transfer *transfer = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(transfer, handle, 0x81,
                                  buffers[static_cast<size_t>(index)].data(), kTransferBytes, OnRaw,
                                  &state, 0);
        if (libusb_submit_transfer(transfer) == 0) {
            ++state.inFlight;
        }
        transfers.push_back(transfer);
    }
    while (state.inFlight > 0 && !state.failed) {
        libusb_handle_events(context);
    }
    Print(state.got, start, cpu, state.check.breaks, calls);
    for (libusb_transfer *transfer : transfers) {
        libusb_free_transfer(transfer);
    }
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    libusb_exit(context);
    return 0;
}

// The cost of a device left open and configured with nothing to read: the
// adapter's transfers end at the chip's latency timer and go out again.
int Idle(unsigned long long seconds)
{
    if (OpenDevice() != 1) {
        return 1;
    }
    ConfigureDevice();
    const CpuMark cpu = Mark();
    const CallCount calls;
    const Clock::time_point start = Clock::now();
    sleep(static_cast<unsigned>(seconds));
    Print(0, start, cpu, 0, calls);
    ReleaseDevice();
    return 0;
}

int Run(char **program)
{
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(program[0], program);
        _exit(127);
    }
    // The chip's thread is gone once the child can be reaped, so its time
    // is taken while the child runs; the last look's is what counts.
    double chip = 0;
    const int exited = child > 0 ? static_cast<int>(syscall(SYS_pidfd_open, child, 0)) : -1;
    pollfd exit{exited, POLLIN, 0};
    while (exited >= 0 && poll(&exit, 1, 10) == 0) {
        chip = std::max(chip, ChipThreadSecondsOf(child));
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (exited >= 0) {
        close(exited);
    }
    std::printf("seconds=%.4f cpu=%.4f status=%d chip_cpu=%.4f\n", seconds, CpuSeconds(usage),
                WIFEXITED(status) ? WEXITSTATUS(status) : -1, chip);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0) {
        return Run(argv + 2);
    }
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (mode == "idle" && argc == 3) {
        return Idle(std::strtoull(argv[2], nullptr, 10));
    }
    const std::string checkName = argc == 4 ? argv[3] : "";
    if (argc != 4 || (checkName != "counter8" && checkName != "none")) {
        std::fprintf(stderr,
                     "usage: stream_reader adapter|read|borrow|readstream|raw|copying BYTES "
                     "counter8|none | "
                     "idle SECONDS | run PROGRAM...\n");
        return 64;
    }
    const unsigned long long bytes = std::strtoull(argv[2], nullptr, 10);
    const CounterCheck check =
        checkName == "counter8" ? CounterCheck::Counter8 : CounterCheck::None;
    if (mode == "adapter") {
        return Adapter(bytes, check);
    }
    if (mode == "read") {
        return DriverRead(bytes, check);
    }
    if (mode == "borrow") {
        return Borrow(bytes, check);
    }
    if (mode == "readstream") {
        return ReadStream(bytes, check);
    }
    if (mode == "raw" || mode == "copying") {
        return Raw(bytes, check, mode == "copying");
    }
    return 64;
}
