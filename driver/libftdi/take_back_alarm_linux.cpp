/*
 * Runs the alarm on one timerfd. SetAhead and RingNow arm it, Sleep polls it and reads it, so that
 * one ring ends one sleep, and Pending asks the kernel whether it is still armed. ringsAt_
 * remembers the last setting, which lets SetAhead skip the system call while more than a span is
 * left.
 */
#include "take_back_alarm.h"

#include <cstdint>
#include <poll.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>

namespace fifo_libftdi {

namespace {

itimerspec Once(std::chrono::nanoseconds span)
{
    // A zero setting disarms a timer, so the shortest is a nanosecond.
    const long long ns = span.count() > 0 ? span.count() : 1;
    // The interval stays zero, so the timer rings once for each setting.
    itimerspec setting{};
    setting.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    setting.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    return setting;
}

} // namespace

TakeBackAlarm::TakeBackAlarm(std::chrono::nanoseconds span)
    : span_(span), fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
}

TakeBackAlarm::~TakeBackAlarm()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

namespace {

int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void TakeBackAlarm::SetAhead()
{
    const int64_t now = Now();
    // With a span of 100 ms, a setting at 0 rings at 200; a call at 60 finds 140 left and returns,
    // one at 120 finds 80 left and moves the ring to 320.
    if (ringsAt_.load(std::memory_order_relaxed) - now > span_.count()) {
        return;
    }
    ringsAt_.store(now + 2 * span_.count(), std::memory_order_relaxed);
    Set(2 * span_);
}

void TakeBackAlarm::RingNow()
{
    // With 0 here the next SetAhead finds no time left and arms the timer again.
    ringsAt_.store(0, std::memory_order_relaxed);
    Set(std::chrono::nanoseconds(0));
}

void TakeBackAlarm::Set(std::chrono::nanoseconds span)
{
    const itimerspec setting = Once(span);
    if (fd_ >= 0) {
        timerfd_settime(fd_, 0, &setting, nullptr);
    }
}

void TakeBackAlarm::Sleep(std::chrono::nanoseconds longest)
{
    if (fd_ < 0) {
        // Without a timer of its own the sleeper looks again a span on.
        std::this_thread::sleep_for(span_ < longest ? span_ : longest);
        return;
    }
    pollfd ring{fd_, POLLIN, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    if (poll(&ring, 1, static_cast<int>(ms)) > 0) {
        uint64_t rings = 0;
        // Takes the ring, so the next sleep waits for the next one.
        if (read(fd_, &rings, sizeof rings) < 0) {
            // A setting made between the poll and the read takes the ring away; the descriptor is
            // non-blocking, so the read then fails instead of holding the sleeper.
            rings = 0;
        }
    }
}

bool TakeBackAlarm::Pending() const
{
    itimerspec left{};
    // A one-shot timer that has rung reads as zero time left.
    return fd_ >= 0 && timerfd_gettime(fd_, &left) == 0 &&
           (left.it_value.tv_sec != 0 || left.it_value.tv_nsec != 0);
}

} // namespace fifo_libftdi
