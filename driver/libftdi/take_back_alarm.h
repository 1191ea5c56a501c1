// The background thread's sleep while callers have the events. A caller
// leaving a wait sets it ahead again and wakes no thread, so the background
// thread sleeps as long as the callers keep coming and rings only once they
// stopped: a caller reading a stream is never interrupted by a thread
// looking whether it is still there. Setting the timer is a system call
// that costs a virtual machine some microseconds, so it is set two spans
// ahead and only once less than a span is left: a caller streaming 64 KiB
// transfers at 40 MB/s sets it every third wait, and the ring comes between
// one span and two after the last caller left.
#ifndef FIFO_LIBFTDI_TAKE_BACK_ALARM_H
#define FIFO_LIBFTDI_TAKE_BACK_ALARM_H

#include <atomic>
#include <chrono>
#include <cstdint>

namespace fifo_libftdi {

class TakeBackAlarm {
public:
    // Set ahead by span each time.
    explicit TakeBackAlarm(std::chrono::nanoseconds span);
    ~TakeBackAlarm();
    TakeBackAlarm(const TakeBackAlarm &) = delete;
    TakeBackAlarm &operator=(const TakeBackAlarm &) = delete;

    // Rings a span from now at the soonest and two at the latest, in place
    // of any earlier setting; from any thread.
    void SetAhead();
    // Rings at once, for news the sleeper must not wait for.
    void RingNow();
    // Until it rings, at most longest; a ring before the call ends it at once.
    void Sleep(std::chrono::nanoseconds longest);
    // Set and not yet rung: a caller left a wait since the last ring.
    bool Pending() const;

private:
    void Set(std::chrono::nanoseconds span);

    std::chrono::nanoseconds span_;
    int fd_;
    // When the timer rings as last set, on the steady clock; a setting
    // racing another leaves one of the two, both far enough ahead.
    std::atomic<int64_t> ringsAt_{0};
};

} // namespace fifo_libftdi

#endif
