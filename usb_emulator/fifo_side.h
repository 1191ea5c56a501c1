// One channel's FIFO side over time: the source filling the receive FIFO
// at its rate, the bus moving it into the IN transfers waiting, the
// latency timer, and the sink draining the transmit FIFO. It moves data
// only while the board's FPGA is clocked, which the chip's mode decides.
#ifndef FIFO_EMULATOR_FIFO_SIDE_H
#define FIFO_EMULATOR_FIFO_SIDE_H

#include <cstdint>
#include <deque>
#include <vector>

#include "bus_time.h"
#include "byte_fifo.h"
#include "event_log.h"
#include "stream.h"
#include "tally.h"
#include "urb_queue.h"

namespace fifo_emulator {

class FifoSide {
public:
    FifoSide(const Stream &stream, uint32_t fifoBytes, Tally &tally, EventLog &log, BusTime &bus,
             UrbOutcomes &outcomes);

    EndpointQueue &In() { return in_; }
    EndpointQueue &Out() { return out_; }
    const EndpointQueue &In() const { return in_; }
    const EndpointQueue &Out() const { return out_; }

    // The host claimed the channel: scheduled bytes count from now.
    void Start(Clock::time_point now);
    // Whether the FPGA runs, on the clock the chip puts out in
    // synchronous FIFO mode only: otherwise the source waits, or loses
    // what it makes, and the transmit FIFO is not drained.
    void SetClocked(bool clocked) { clocked_ = clocked; }

    void Advance(Clock::time_point now);
    // When this side next has something to do with no call from the host.
    Clock::time_point NextDue(Clock::time_point now) const;

    void ScheduleReceive(uint32_t millisecondsAfterClaim, std::vector<uint8_t> bytes);
    void PurgeReceive(uint64_t burst);
    void PurgeTransmit();
    void SetLatency(uint8_t milliseconds) { latencyMs_ = milliseconds; }
    uint8_t Latency() const { return latencyMs_; }
    // A request to the chip: the host is doing more than reading.
    void RequestSeen();
    uint64_t SourceCountAtPurge() const { return source_.counterAtPurge; }
    const WrittenBytes &Written() const { return sink_.written; }

private:
    struct Arrival {
        uint32_t millisecondsAfterClaim;
        std::vector<uint8_t> bytes;
    };
    // The source that feeds the receive FIFO.
    struct SourceState {
        uint64_t counter = 0; // the next value, dropped bytes included
        uint64_t burstLeft = 0;
        uint64_t lossRun = 0; // bytes dropped since the source last got one in
        uint64_t counterAtPurge = 0;
        double credit = 0; // bytes the rate allows that are not yet made
    };
    // Where the stream a host reads has breaks: bytes into and out of the
    // receive FIFO since the claim, and where in that order a run of
    // dropped bytes left a break.
    struct BreakTally {
        struct Break {
            uint64_t at;
            bool seenByCounter8;
        };
        uint64_t entered = 0;
        uint64_t left = 0;
        uint64_t deliveredSincePurge = 0;
        std::deque<Break> breaks;
        bool streamingEnded = true; // a request came since the first MiB after the purge
    };
    // The transmit FIFO and the sink that empties it.
    struct Sink {
        explicit Sink(size_t fifoBytes) : fifo(fifoBytes) {}
        ByteFifo fifo;
        double credit = 0;
        WrittenBytes written;
    };
    struct Offer {
        uint64_t bytes = 0;
        bool endless = false; // an unlimited source without a burst
    };

    void AdvanceReceive(Clock::time_point now, double seconds);
    // The steps of AdvanceReceive: bytes scheduled by hand that are due,
    // what the source may make in the interval, its bytes into the FIFO,
    // what the full FIFO refused, and the latency timer.
    void TakeScheduled(Clock::time_point now);
    Offer SourceOffer(double seconds);
    // Up to count of the source's bytes into the FIFO; how many fitted.
    uint64_t PutProduced(uint64_t count);
    void RefuseOffered(uint64_t offered);
    void RunLatencyTimer(Clock::time_point now);
    void AdvanceTransmit(Clock::time_point now, double seconds);
    // What the sink takes out of the transmit FIFO in the interval.
    void Drain(double seconds);
    // The oldest IN transfer completes.
    void FinishIn(int status, Clock::time_point now);
    // Sends a packet of the status and up to data bytes of the FIFO into
    // the oldest IN transfer, at a packet's start; 0, or -EOVERFLOW when
    // the packet is longer than the room the transfer has left.
    int SendPacket(uint32_t data);
    // Fills the oldest IN transfers from the FIFO; false once none takes more.
    bool FillIn(Clock::time_point now);
    bool Streaming() const;
    // Up to count bytes into the receive FIFO; how many fitted.
    size_t PutReceived(const uint8_t *bytes, size_t count);
    // Moves up to most bytes out of the receive FIFO to the host.
    uint32_t TakeReceived(uint8_t *out, uint32_t most);
    // A faulted head is answered once its client moved on, after a frame.
    static bool FaultAnswerable(const PendingUrb &head, Clock::time_point now);

    const Stream &stream_;
    Tally &tally_;
    EventLog &log_;
    BusTime &bus_;
    EndpointQueue in_;
    EndpointQueue out_;
    bool clocked_ = false;
    Clock::time_point claimedAt_;
    Clock::time_point lastAdvance_;
    uint8_t latencyMs_ = 16;
    ByteFifo receive_;
    std::vector<uint8_t> scheduled_; // arrived by hand, waiting for FIFO room
    std::vector<Arrival> schedule_;
    SourceState source_;
    BreakTally breaks_;
    Sink sink_;
};

} // namespace fifo_emulator

#endif
