// The time the USB bus gives the chip's bulk endpoints. High speed carries
// at most 13 bulk packets of 512 bytes in each 125 us microframe, shared by
// every endpoint, about 53 MB/s of a chip's data; a slot no endpoint had
// data for is gone.
#ifndef FIFO_EMULATOR_BUS_TIME_H
#define FIFO_EMULATOR_BUS_TIME_H

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "event_log.h"

namespace fifo_emulator {

// HighSpeed: the bus of a real board. Unlimited: no bus time at all, for
// measuring what a reader costs rather than what a board gives.
enum class Bus { HighSpeed, Unlimited };

class BusTime {
public:
    static constexpr double kPacketsPerSecond = 13 * 8000.0;
    static constexpr double kPacketsPerMicroframe = 13;

    explicit BusTime(Bus bus) : bus_(bus) {}

    bool Limited() const { return bus_ == Bus::HighSpeed; }
    void Advance(Clock::time_point now)
    {
        const double seconds = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        credit_ = std::min(credit_, kPacketsPerMicroframe) + seconds * kPacketsPerSecond;
    }
    // Whether the bus has a slot for another packet now.
    bool HasSlot() const { return !Limited() || credit_ >= 1; }
    // Whole packets the bus carries now, of at most wanted.
    uint64_t Slots(uint64_t wanted) const
    {
        return Limited() ? std::min<uint64_t>(wanted, static_cast<uint64_t>(std::max(credit_, 0.0)))
                         : wanted;
    }
    void Use(uint64_t packets) { credit_ -= static_cast<double>(packets); }
    // When the bus will have carried that many more packets.
    Clock::time_point After(uint64_t packets, Clock::time_point now) const
    {
        const double wait = (static_cast<double>(packets) - credit_) / kPacketsPerSecond;
        return now + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::max(wait, 0.0)));
    }

private:
    const Bus bus_;
    double credit_ = kPacketsPerMicroframe;
    Clock::time_point last_ = Clock::now();
};

} // namespace fifo_emulator

#endif
