// Who runs libusb's events for one channel. A caller waiting in the channel
// runs them on its own thread, so the completion that ends its wait is
// handled where it waits and no other thread is woken for it, and the chip's
// work and the caller's run on one core. While no caller waits, a thread of
// the channel's own runs them, so the chip is read between calls too; a
// caller that finds it in a round asks for the events, that round ends and
// the caller has them next. The thread then sleeps until no caller has waited
// or left a wait for the take-back time, which follows the time the transfers
// in flight cover, and takes the events back: a caller busy between its waits
// keeps them without the thread waking to look at each, and the transfers of
// one that left are taken back before they are all full.
#ifndef FIFO_LIBFTDI_EVENT_TURNS_H
#define FIFO_LIBFTDI_EVENT_TURNS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <libusb.h>
#include <thread>

#include "take_back_alarm.h"

namespace fifo_libftdi {

class EventTurns {
public:
    using Clock = std::chrono::steady_clock;

    EventTurns();

    // Starts the background thread on the context; it takes no signals, so
    // a program's handlers run on its own threads.
    void Start(libusb_context *context);
    // Ends the background thread; no caller may wait any more.
    void Stop();

    // One turn of a caller's wait for news to move past seen, for at most
    // longest: it runs one round of events, or, while another thread runs
    // them, waits for that round's completions. news is looked at under
    // libusb's own locks, so a completion between the look and the wait is
    // not missed. The caller holds none of the channel's locks. began, when
    // the caller read the clock as the turn began, stands for the instant it
    // ends: never later than that, so the events are never taken back
    // later, and one reading of the clock fewer after each wake.
    void Await(const std::atomic<uint64_t> &news, uint64_t seen, Clock::duration longest,
               Clock::time_point began = {});
    // Ends the round of whichever thread runs events, for news that came
    // from outside them (a close, a refused submit).
    void Wake();
    // How long the transfers in flight take to fill at the stream's pace:
    // unreaped for longer, the source waits or loses data, so the
    // background thread takes the events back well within it.
    void Covers(Clock::duration inFlight);

    // A control request on this thread, for its lifetime: libusb's
    // synchronous transfers must complete on the thread that waits for
    // them, which reads their end without a lock, so the events stay with
    // that thread meanwhile and the others wait for its rounds.
    class Request {
    public:
        explicit Request(EventTurns *turns);
        ~Request();
        Request(const Request &) = delete;
        Request &operator=(const Request &) = delete;

    private:
        EventTurns *turns_;
    };

private:
    void RunBackground();
    // The background thread leaves the events to a request, and to the
    // callers that asked for them until they stop coming.
    bool Yields() const { return requests_.load() > 0 || handedOver_.load(); }

    libusb_context *context_ = nullptr;
    std::thread background_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> backgroundTurn_{false}; // the background thread runs or is about to
    std::atomic<int> callers_{0};             // callers inside Await
    std::atomic<int> requests_{0};            // control requests under way
    std::atomic<bool> handedOver_{false};     // a waiting caller asked for the events
    TakeBackAlarm alarm_;                     // rings the take-back time after the last caller left
};

} // namespace fifo_libftdi

#endif
