#include "chip_clock.h"

#include <pthread.h>
#include <sys/prctl.h>

#include "wake_margin.h"

namespace fifo_emulator {

using Clock = EmulatedChip::Clock;
using fifo_locking::MutexLock;

ChipClock::ChipClock(EmulatedChip &chip) : chip_(chip)
{
    thread_ = std::thread([this] { Run(); });
}

ChipClock::~ChipClock()
{
    {
        MutexLock lock(&mutex_);
        stop_ = true;
    }
    wake_.NotifyOne();
    thread_.join();
}

void ChipClock::Nudge()
{
    const Clock::time_point due = chip_.Due();
    {
        MutexLock lock(&mutex_);
        if (due >= waitingUntil_) {
            return;
        }
        waitingUntil_ = due;
    }
    // Told once the lock is free, so the clock does not wake only to wait
    // for it while this thread still holds it.
    wake_.NotifyOne();
}

void ChipClock::Run()
{
    // The chip's timers are due when they are due: no slack of the kernel's
    // 50 microseconds on top of each wait, and what lateness is left the
    // margin takes up.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Named, so that a program measuring its own processor time can leave
    // the emulated chip's out.
    pthread_setname_np(pthread_self(), kClockThreadName);
    WakeMargin margin(Clock::now());
    MutexLock lock(&mutex_);
    while (!stop_) {
        lock.unlock();
        chip_.Run();
        lock.lock();
        // As of the latest ioctl too, which may have come after the run.
        const Clock::time_point due = chip_.Due();
        waitingUntil_ = due;
        auto woken = [&]() REQUIRES(mutex_) { return stop_ || waitingUntil_ < due; };
        if (due == Clock::time_point::max()) {
            wake_.Wait(&mutex_, woken);
            continue;
        }
        const Clock::time_point alarm = due - margin.Ahead(Clock::now(), due);
        if (wake_.WaitUntil(&mutex_, alarm, woken)) {
            continue;
        }
        margin.Woke(Clock::now() - alarm);
        // The rest of the wait yields, unlocked, so the program's threads
        // run and its ioctls are answered meanwhile.
        lock.unlock();
        while (Clock::now() < due) {
            std::this_thread::yield();
        }
        lock.lock();
    }
}

} // namespace fifo_emulator
