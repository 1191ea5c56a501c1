// The background thread's sleep while callers have the events. A caller
// leaving a wait notes the instant in memory, with no thread woken; once in
// most of two spans it moves the ring two spans on, and the sleeper's timer
// with it, a single system call, so a sleeper is not woken while callers
// stream. When the ring is due and a caller left a wait less than a span
// before, it moves to two spans after that and the sleeper sleeps on: it
// rings between one span and two after the last caller left.
#ifndef FIFO_LIBFTDI_TAKE_BACK_ALARM_H
#define FIFO_LIBFTDI_TAKE_BACK_ALARM_H

#include <atomic>
#include <chrono>
#include <cstdint>

namespace fifo_libftdi {

class TakeBackAlarm {
public:
    // Set ahead by span each time, until SetSpan.
    explicit TakeBackAlarm(std::chrono::nanoseconds span);
    ~TakeBackAlarm();
    TakeBackAlarm(const TakeBackAlarm &) = delete;
    TakeBackAlarm &operator=(const TakeBackAlarm &) = delete;

    // A caller left its wait at left, or later; now when not given. The
    // sleep then ends a span after left at the soonest and two at the
    // latest; a setting with more than a quarter of a span of the ring left
    // leaves the ring where it is. From any thread.
    void SetAhead(std::chrono::steady_clock::time_point left = {});
    // Rings at once, for news the sleeper must not wait for.
    void RingNow();
    // Until it rings, at most longest; a ring before the call ends it at
    // once. One sleeper at a time.
    void Sleep(std::chrono::nanoseconds longest);
    // Set and not yet rung: a caller left a wait since the last ring.
    bool Pending() const { return ringsAt_.load() != 0; }
    // The span of the settings from now on; from any thread.
    void SetSpan(std::chrono::nanoseconds span) { span_.store(span.count()); }

private:
    // Wakes the sleeper at that instant on the steady clock, or at once.
    void Arm(int64_t at);

    std::atomic<int64_t> span_; // in nanoseconds
    int fd_;
    // Instants on the steady clock in nanoseconds. When the ring is due, 0
    // once rung; a setting racing another leaves one of the two, both far
    // enough ahead.
    std::atomic<int64_t> ringsAt_{0};
    std::atomic<int64_t> lastLeft_{0};    // the last setting
    std::atomic<int64_t> sleepsUntil_{0}; // unless woken; 0 while none sleeps
    std::atomic<bool> rung_{false};       // RingNow, not yet taken by a sleep
};

} // namespace fifo_libftdi

#endif
