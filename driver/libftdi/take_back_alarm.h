// The background thread's sleep while callers have the events. Each caller
// leaving a wait sets it ahead again, which costs that caller one system
// call and wakes no thread, so the background thread sleeps as long as the
// callers keep coming and rings only once they stopped: a caller reading a
// stream is never interrupted by a thread looking whether it is still there.
#ifndef FIFO_LIBFTDI_TAKE_BACK_ALARM_H
#define FIFO_LIBFTDI_TAKE_BACK_ALARM_H

#include <chrono>

namespace fifo_libftdi {

class TakeBackAlarm {
public:
    // Set ahead by span each time.
    explicit TakeBackAlarm(std::chrono::nanoseconds span);
    ~TakeBackAlarm();
    TakeBackAlarm(const TakeBackAlarm &) = delete;
    TakeBackAlarm &operator=(const TakeBackAlarm &) = delete;

    // Rings span from now, in place of any earlier setting; from any thread.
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
};

} // namespace fifo_libftdi

#endif
