#include "take_back_alarm.h"

#include <cstdint>
#include <poll.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>

namespace fifo_libftdi {

namespace {

int64_t Nanoseconds(std::chrono::steady_clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

int64_t Now() { return Nanoseconds(std::chrono::steady_clock::now()); }

timespec ToTimespec(int64_t ns)
{
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

} // namespace

TakeBackAlarm::TakeBackAlarm(std::chrono::nanoseconds span)
    : span_(span.count()), fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
}

TakeBackAlarm::~TakeBackAlarm()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

void TakeBackAlarm::SetAhead(std::chrono::steady_clock::time_point left)
{
    const int64_t now = left == std::chrono::steady_clock::time_point{} ? Now() : Nanoseconds(left);
    const int64_t span = span_.load(std::memory_order_relaxed);
    const int64_t latest = now + 2 * span;
    lastLeft_.store(now);
    // Moved only once the ring is near, and then two spans on, so callers
    // streaming move it once in most of two spans: the sleeper's timer is
    // moved with it, before it rings, and the sleeper sleeps on unwoken. A
    // sleeper publishes its sleep before it looks at the ring, and this
    // looks for a sleeper after it moved the ring: one of the two sees the
    // other and sets the timer.
    int64_t at = ringsAt_.load();
    while (at - now <= span / 4) {
        if (ringsAt_.compare_exchange_weak(at, latest)) {
            if (sleepsUntil_.load() != 0) {
                Arm(latest);
            }
            return;
        }
    }
}

void TakeBackAlarm::RingNow()
{
    ringsAt_.store(0);
    rung_.store(true);
    Arm(0);
}

void TakeBackAlarm::Arm(int64_t at)
{
    if (fd_ < 0) {
        return;
    }
    // An instant already past, and a zero setting, which would disarm it,
    // are the soonest one.
    itimerspec setting{};
    setting.it_value = ToTimespec(at > 0 ? at : 1);
    timerfd_settime(fd_, TFD_TIMER_ABSTIME, &setting, nullptr);
}

void TakeBackAlarm::Sleep(std::chrono::nanoseconds longest)
{
    const int64_t end = Now() + longest.count();
    for (;;) {
        if (rung_.exchange(false)) {
            break;
        }
        const int64_t now = Now();
        const int64_t span = span_.load(std::memory_order_relaxed);
        int64_t at = ringsAt_.load();
        if (at != 0 && now >= at) {
            const int64_t left = lastLeft_.load();
            // Taken, so the next sleep waits for the next setting; a caller
            // that left since moves it instead.
            if (now - left < span) {
                ringsAt_.compare_exchange_strong(at, left + 2 * span);
            } else if (ringsAt_.compare_exchange_strong(at, 0)) {
                break;
            }
            continue;
        }
        if (now >= end) {
            break;
        }
        const int64_t wake = at != 0 && at < end ? at : end;
        sleepsUntil_.store(wake);
        if (ringsAt_.load() != at || rung_.load()) {
            continue;
        }
        if (fd_ < 0) {
            // Without a timer of its own the sleeper looks again a span on.
            std::this_thread::sleep_for(
                std::chrono::nanoseconds(wake - now < span ? wake - now : span));
            continue;
        }
        // The ring is the timer's, which callers move on while they stream;
        // the sleep's own limit is only its longest.
        if (at != 0) {
            Arm(at);
        }
        pollfd ring{fd_, POLLIN, 0};
        const timespec left = ToTimespec(end - now);
        if (ppoll(&ring, 1, &left, nullptr) > 0) {
            uint64_t rings = 0;
            // Takes the timer's ring; what it meant is in the settings.
            if (read(fd_, &rings, sizeof rings) < 0) {
                rings = 0;
            }
        }
    }
    sleepsUntil_.store(0);
}

} // namespace fifo_libftdi
