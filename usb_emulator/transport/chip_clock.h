// The thread that moves a chip's own time on (its source, latency timer
// and sink) while no call of the program's does, waiting until the chip is
// next due and waking sooner when an ioctl makes it due sooner.
#ifndef FIFO_EMULATOR_CHIP_CLOCK_H
#define FIFO_EMULATOR_CHIP_CLOCK_H

#include <thread>

#include "emulated_chip.h"
#include "thread_annotations.h"

namespace fifo_emulator {

// The name of the clock's thread.
const char *const kClockThreadName = "fifo-chip-clock";

class ChipClock {
public:
    explicit ChipClock(EmulatedChip &chip);
    ~ChipClock();
    ChipClock(const ChipClock &) = delete;
    ChipClock &operator=(const ChipClock &) = delete;

    // Wakes the clock when the chip is due sooner than it is waiting for.
    void Nudge() EXCLUDES(mutex_);

private:
    void Run() EXCLUDES(mutex_);

    EmulatedChip &chip_;
    // Held while it asks the chip when it is due next.
    fifo_locking::Mutex mutex_ ACQUIRED_BEFORE(HostedDevice::mutex_);
    fifo_locking::CondVar wake_;
    EmulatedChip::Clock::time_point
        waitingUntil_ GUARDED_BY(mutex_) = EmulatedChip::Clock::time_point::max();
    bool stop_ GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

} // namespace fifo_emulator

#endif
