// What the host did on the wire, as the chip saw it, timed from the attach.
#ifndef FIFO_EMULATOR_EVENT_LOG_H
#define FIFO_EMULATOR_EVENT_LOG_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace fifo_emulator {

using Clock = std::chrono::steady_clock;

struct WireEvent {
    uint64_t microseconds; // since the chip was attached
    std::string text;
};

struct VendorRequest {
    uint64_t microseconds;
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
};

// References from Events() and Requests() see later additions, but a new record can reallocate the
// vectors and so invalidate iterators and references to elements.
class EventLog {
public:
    Clock::time_point AttachedAt() const { return attachedAt_; }
    // Fractions of a microsecond are cut off. A time before the attach gives a negative count,
    // which the cast turns into a huge number, so when must not precede attachedAt_.
    uint64_t Microseconds(Clock::time_point when) const
    {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(when - attachedAt_).count());
    }
    void Record(const std::string &text) { events_.push_back({Microseconds(Clock::now()), text}); }
    void RecordRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index);
    const std::vector<WireEvent> &Events() const { return events_; }
    const std::vector<VendorRequest> &Requests() const { return requests_; }

private:
    // Taken as the log is constructed, so the log must be created at the moment that counts as the
    // attach.
    const Clock::time_point attachedAt_ = Clock::now();
    std::vector<WireEvent> events_;
    std::vector<VendorRequest> requests_;
};

} // namespace fifo_emulator

#endif
