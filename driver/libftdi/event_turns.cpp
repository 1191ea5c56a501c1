#include "event_turns.h"

#include <csignal>
#include <pthread.h>

#include "adapter_limits.h"

namespace fifo_libftdi {

namespace {

timeval ToTimeval(EventTurns::Clock::duration span)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
    const long positive = us > 0 ? static_cast<long>(us) : 0;
    return timeval{positive / 1000000, positive % 1000000};
}

} // namespace

EventTurns::EventTurns() : alarm_(kTakeBack) {}

void EventTurns::Start(libusb_context *context)
{
    context_ = context;
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    background_ = std::thread(&EventTurns::RunBackground, this);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void EventTurns::Stop()
{
    if (!background_.joinable()) {
        return;
    }
    stop_ = true;
    alarm_.RingNow();
    libusb_interrupt_event_handler(context_);
    background_.join();
}

void EventTurns::RunBackground()
{
    // Named so that top, perf and the tests can tell it from a caller's.
    pthread_setname_np(pthread_self(), "fifo-events");
    while (!stop_.load()) {
        // A caller sets the alarm before it counts itself out, so no caller
        // inside and the alarm rung mean none waited for the take-back time.
        if (callers_.load() == 0 && !alarm_.Pending()) {
            handedOver_ = false;
        }
        // Announced before it looks for a hand-over, as a caller asks for
        // one before it looks for this thread: one of the two sees the
        // other, so a caller never waits out a whole round.
        backgroundTurn_ = true;
        bool ran = false;
        if (!Yields() && libusb_try_lock_events(context_) == 0) {
            if (!Yields()) {
                timeval round = ToTimeval(kRound);
                libusb_handle_events_locked(context_, &round);
                ran = true;
            }
            libusb_unlock_events(context_);
        }
        backgroundTurn_ = false;
        if (!ran) {
            // A caller or a request has the events: they are looked at
            // again once the callers have stayed away for the take-back
            // time, or a request has ended.
            alarm_.Sleep(kLongestSleep);
        }
    }
}

void EventTurns::Await(const std::atomic<uint64_t> &news, uint64_t seen, Clock::duration longest,
                       Clock::time_point began)
{
    timeval round = ToTimeval(longest < kRound ? longest : kRound);
    ++callers_;
    // A request counts itself before it takes the events once, and this
    // looks for one again once it has them: a request never finds its
    // transfer's completion on another thread.
    if (requests_.load() == 0 && libusb_try_lock_events(context_) == 0) {
        // Completions come only through the thread that holds the events,
        // now this one, so news cannot move between this look and the poll
        // but by a Wake, which ends the poll.
        if (requests_.load() == 0 && news.load() == seen) {
            libusb_handle_events_locked(context_, &round);
        }
        libusb_unlock_events(context_);
    } else {
        libusb_lock_event_waiters(context_);
        // A request's thread may be about to take the events: its rounds
        // wake this wait as they end.
        if (news.load() == seen &&
            (requests_.load() > 0 || libusb_event_handler_active(context_) != 0)) {
            // The background thread has them: it lets go at once and the
            // caller has them next, so the completions it waits for run on
            // its own thread and no other is woken for them.
            if (requests_.load() == 0) {
                handedOver_ = true;
                if (backgroundTurn_.load()) {
                    libusb_interrupt_event_handler(context_);
                }
            }
            libusb_wait_for_event(context_, &round);
        }
        libusb_unlock_event_waiters(context_);
    }
    alarm_.SetAhead(began);
    --callers_;
}

void EventTurns::Wake() { libusb_interrupt_event_handler(context_); }

void EventTurns::Covers(Clock::duration inFlight)
{
    const Clock::duration span = inFlight * 9 / 20;
    alarm_.SetSpan(span > kLongestTakeBack    ? kLongestTakeBack
                   : span < kShortestTakeBack ? kShortestTakeBack
                                              : span);
}

EventTurns::Request::Request(EventTurns *turns) : turns_(turns)
{
    if (turns_->context_ == nullptr) {
        return;
    }
    ++turns_->requests_;
    // The round in progress ends, and whoever ran it lets go before the
    // request's transfer goes out.
    turns_->Wake();
    libusb_lock_events(turns_->context_);
    libusb_unlock_events(turns_->context_);
}

EventTurns::Request::~Request()
{
    if (turns_->context_ != nullptr) {
        // The background thread takes the events back at once, unless a
        // caller waits: transfers that complete after the request are not
        // left waiting for the next caller.
        --turns_->requests_;
        turns_->alarm_.RingNow();
    }
}

} // namespace fifo_libftdi
