// How far ahead of its due instant the chip's clock thread sets its timer.
// The kernel wakes a sleeping thread some tens of microseconds after its
// timer, more on a virtual machine, whatever the thread's timer slack; a
// chip takes bytes in the instant they come. So the clock sleeps until a
// little before it is due, by about as much as its recent wakes were late,
// and gives the processor away until the instant. What it may spend so is a
// hundredth of the time that passes, saved up to a millisecond, so an idle
// chip whose latency timer wakes it every few milliseconds still costs
// almost no processor, and a rare wake after a long wait has the whole
// margin.
#ifndef FIFO_EMULATOR_WAKE_MARGIN_H
#define FIFO_EMULATOR_WAKE_MARGIN_H

#include <algorithm>
#include <chrono>

#include "event_log.h"

namespace fifo_emulator {

class WakeMargin {
public:
    // The share of the time passing that may be spent awake before a due
    // instant.
    static constexpr int kTimeShare = 100;
    // The most saved up, and the widest margin: a wake later than this is a
    // stall of the machine's, not its timer's habit.
    static constexpr Clock::duration kLongest = std::chrono::milliseconds(1);
    // A wake less late than the margin takes it down by this part of it.
    static constexpr int kSinking = 256;

    explicit WakeMargin(Clock::time_point start) : savedAt_(start) {}

    // How long before due to set the timer, looked at now; what it gives is
    // spent.
    Clock::duration Ahead(Clock::time_point now, Clock::time_point due)
    {
        saved_ = std::min(kLongest, saved_ + (now - savedAt_) / kTimeShare);
        savedAt_ = now;
        const Clock::duration ahead =
            std::max(Clock::duration::zero(), std::min({margin_, saved_, due - now}));
        saved_ -= ahead;
        return ahead;
    }
    // A timer's wake came late past the instant it was set for: the margin
    // rises to it at once and sinks back slowly, so it covers about the
    // latest of the last few hundred wakes.
    void Woke(Clock::duration late)
    {
        margin_ = std::min(kLongest, std::max(late, margin_ - margin_ / kSinking));
    }

private:
    Clock::duration margin_ = Clock::duration::zero();
    Clock::duration saved_ = Clock::duration::zero();
    Clock::time_point savedAt_;
};

} // namespace fifo_emulator

#endif
