// How soon ReadWithTimeout returns with bytes that reach the chip 500 ms
// into its wait, with the chip answering in this process. The bytes fill
// one IN transfer of 64 KiB whole, so it completes as they arrive and no
// latency timer of the chip's stands between; what is left is the
// transport's wake-up, libusb's and the adapter's. A stream of 8 MiB goes
// first, as it would before a pause in a real capture, so that the wait
// measured is not the first touch of the adapter's memory. Beside each run,
// the machine's own floor: a thread that has waited as long on an eventfd,
// woken by a thread already awake, as the chip's clock is at the instant.
// It waits in sleeps as long as the reader's thread did in that run (the
// wait's length over the times the thread slept), since how soon a thread
// wakes depends on how long it slept.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "device_serial.h"
#include "fifo_setup/device.h"
#include "fifo_setup/process_services.h"
#include "testbed.h"

namespace {

using Clock = std::chrono::steady_clock;

const auto kWait = std::chrono::milliseconds(500);

// Times the calling thread has given up the processor to wait.
long Sleeps()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

double MachineWakeMs(std::chrono::nanoseconds sleepLength)
{
    const int ready = eventfd(0, EFD_CLOEXEC);
    if (ready < 0) {
        return -1;
    }
    const Clock::time_point due = Clock::now() + kWait;
    Clock::time_point sent{};
    std::thread waker([&] {
        std::this_thread::sleep_until(due - std::chrono::milliseconds(1));
        while (Clock::now() < due) {
        }
        sent = Clock::now();
        const uint64_t one = 1;
        if (write(ready, &one, sizeof one) != sizeof one) {
            sent = Clock::time_point{};
        }
    });
    pollfd wait{ready, POLLIN, 0};
    const timespec each{static_cast<time_t>(sleepLength.count() / 1000000000),
                        static_cast<long>(sleepLength.count() % 1000000000)};
    bool woken = false;
    while (!woken && Clock::now() < due + std::chrono::seconds(2)) {
        woken = ppoll(&wait, 1, &each, nullptr) == 1;
    }
    const Clock::time_point got = Clock::now();
    waker.join();
    close(ready);
    return woken && sent != Clock::time_point{}
               ? std::chrono::duration<double, std::milli>(got - sent).count()
               : -1;
}

} // namespace

int main(int argc, char **argv)
{
    fifo_emulator::EnsurePreload(argc, argv);
    PrepareProcess();
    const int kRuns = 5;
    const uint32_t kBytes = 128 * 510; // the data of 128 packets: one URB of 64 KiB
    for (int run = 0; run < kRuns; ++run) {
        fifo_emulator::Testbed bus(fifo_emulator::Transport::Inprocess);
        fifo_emulator::EmulatedChip &chip = bus.Attach(
            fifo_emulator::SingleChannelChip(DEVICE_SERIAL),
            fifo_emulator::Stream{fifo_emulator::Source::None, 0, fifo_emulator::WhenFull::Stall,
                                  fifo_emulator::kUnlimited, 0, fifo_emulator::Bus::Unlimited});
        const uint32_t kWarmUp = 128 * kBytes;
        chip.ScheduleReceive(0, 100, std::vector<uint8_t>(kWarmUp, 0xA5));
        std::fflush(stdout);
        if (OpenDevice() != 1) {
            return 1;
        }
        FT_SetBitMode(deviceHandle, 0xFF, 0x00);
        FT_SetBitMode(deviceHandle, 0xFF, 0x40);
        FT_SetUSBParameters(deviceHandle, 65536, 65536);
        std::vector<uint8_t> block(kBytes);
        uint32_t count = 0;
        for (uint32_t taken = 0; taken < kWarmUp; taken += count) {
            ReadWithTimeout(block.data(), kBytes, &count);
            if (count == 0) {
                return 1;
            }
        }
        // Scheduled after the claim, as the warm-up was.
        chip.ScheduleReceive(0, 500, std::vector<uint8_t>(kBytes, 0x5A));
        const long sleptBefore = Sleeps();
        const Clock::time_point waited = Clock::now();
        ReadWithTimeout(block.data(), kBytes, &count);
        const auto returned = Clock::now();
        const long sleeps = std::max(1L, Sleeps() - sleptBefore);
        const auto sleepLength = (returned - waited) / sleeps;
        FT_Close(deviceHandle);
        deviceHandle = nullptr;
        // The last arrival is the one measured; the chip's clock thread
        // took it when it woke, perhaps after the instant it was due.
        double claimed = -1, taken = -1;
        for (const fifo_emulator::WireEvent &event : chip.Events()) {
            if (event.text == "claim 0") {
                claimed = static_cast<double>(event.microseconds) / 1000.0;
            } else if (event.text.rfind("arrival ", 0) == 0) {
                taken = static_cast<double>(event.microseconds) / 1000.0;
            }
        }
        const double due = claimed + 500.0;
        const double returnedMs =
            std::chrono::duration<double, std::milli>(returned - chip.AttachedAt()).count();
        const bool ok = claimed >= 0 && taken >= 0 && count == kBytes;
        std::printf("pickup_ms=%.4f emulator_late_ms=%.4f machine_wake_ms=%.4f reader_sleeps=%ld\n",
                    ok ? returnedMs - due : -1.0, ok ? taken - due : -1.0,
                    MachineWakeMs(sleepLength), sleeps);
    }
    return 0;
}
