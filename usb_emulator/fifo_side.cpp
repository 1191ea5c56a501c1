#include "fifo_side.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "wire.h"

namespace fifo_emulator {

using wire::kModemStatus;
using wire::kPacketData;
using wire::kPacketSize;
using wire::kStatusBytes;

namespace {

// How much the host takes after a receive purge before its reading counts
// as under way: start-up is apart, as a board's source starts after it.
const uint64_t kStreamingAfter = 1u << 20;

// The soonest a faulted URB is answered after it was submitted: a USB
// frame. A handshake takes at least a microframe on the bus, and a driver
// submits the URBs of one transfer back to back, well within it.
const auto kFaultAnsweredAfter = std::chrono::milliseconds(1);

// The least a paced source or sink is left to run before it is looked at
// again, so a trickle of bytes does not keep the emulator busy.
const auto kShortestWait = std::chrono::microseconds(100);

uint64_t PacketsFor(uint64_t bytes) { return (bytes + kPacketSize - 1) / kPacketSize; }

// An OUT transfer's packets: a zero-length one takes a packet of its own.
uint64_t PacketsOnTheBus(uint64_t bytes) { return std::max<uint64_t>(PacketsFor(bytes), 1); }

} // namespace

FifoSide::FifoSide(const Stream &stream, uint32_t fifoBytes, Tally &tally, EventLog &log,
                   BusTime &bus, UrbOutcomes &outcomes)
    : stream_(stream), tally_(tally), log_(log), bus_(bus), in_(outcomes), out_(outcomes),
      receive_(fifoBytes), sink_(fifoBytes)
{
}

void FifoSide::Start(Clock::time_point now)
{
    claimedAt_ = now;
    lastAdvance_ = now;
}

void FifoSide::ScheduleReceive(uint32_t millisecondsAfterClaim, std::vector<uint8_t> bytes)
{
    schedule_.push_back({millisecondsAfterClaim, std::move(bytes)});
}

void FifoSide::PurgeReceive(uint64_t burst)
{
    // The chip-to-host FIFO; bytes the source makes later still come.
    breaks_.left += receive_.Count();
    receive_.Clear();
    // A break at the first byte after the purge has nothing before it.
    while (!breaks_.breaks.empty() && breaks_.breaks.front().at <= breaks_.left) {
        breaks_.breaks.pop_front();
    }
    source_.counterAtPurge = source_.counter;
    source_.burstLeft = burst;
    tally_.breaksDelivered = 0;
    tally_.breaksDeliveredCounter8 = 0;
    breaks_.deliveredSincePurge = 0;
    breaks_.streamingEnded = false;
}

void FifoSide::PurgeTransmit() { sink_.fifo.Clear(); }

void FifoSide::RequestSeen()
{
    if (Streaming()) {
        breaks_.streamingEnded = true;
    }
}

bool FifoSide::FaultAnswerable(const PendingUrb &head, Clock::time_point now)
{
    return head.clientMovedOn && now - head.submittedAt >= kFaultAnsweredAfter;
}

Clock::time_point FifoSide::NextDue(Clock::time_point now) const
{
    Clock::time_point due = Clock::time_point::max();
    auto soonest = [&due](Clock::time_point when) { due = std::min(due, when); };
    // A paced source or sink is next worth a look once it has moved as
    // many bytes as there is room for before something changes.
    // Less what the rate has already allowed of the next byte, so the
    // instant does not move with where a look falls between two bytes.
    auto after = [now](double bytes, double credit, uint64_t rate) {
        const auto wait = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>((bytes - credit) / static_cast<double>(rate)));
        return now + std::max<Clock::duration>(wait, kShortestWait);
    };
    auto faultDue = [&](const PendingUrb &head) {
        if (head.clientMovedOn) {
            soonest(head.submittedAt + kFaultAnsweredAfter);
        }
    };
    for (const Arrival &arrival : schedule_) {
        soonest(claimedAt_ + std::chrono::milliseconds(arrival.millisecondsAfterClaim));
    }
    const bool pacedSource =
        stream_.source == Source::Counter && stream_.rate != kUnlimited && clocked_;
    const bool pacedSink = stream_.sinkRate != 0 && stream_.sinkRate != kUnlimited && clocked_;
    const bool making = pacedSource && (stream_.burst == 0 || source_.burstLeft > 0);
    uint64_t room = receive_.Capacity() - receive_.Count();
    if (!in_.Empty() && !in_.Halted()) {
        const PendingUrb &head = in_.Head();
        if (head.fault != 0) {
            faultDue(head);
        } else if (!head.hang) {
            soonest(head.timerFrom + std::chrono::milliseconds(latencyMs_));
            const uint32_t left = head.Left();
            room += left - left / kPacketSize * kStatusBytes;
            // Bytes waiting for the bus fill the transfer as fast as it
            // carries them.
            if (bus_.Limited() && receive_.Count() > 0) {
                soonest(std::max(bus_.After(PacketsFor(left), now), now + kShortestWait));
            }
        }
    }
    if (making && room > 0) {
        soonest(after(static_cast<double>(room), source_.credit, stream_.rate));
    }
    if (!out_.Empty() && !out_.Halted()) {
        const PendingUrb &head = out_.Head();
        if (head.fault != 0) {
            faultDue(head);
        } else if (!head.hang) {
            if (pacedSink) {
                // The transmit FIFO takes more once the sink has emptied it.
                soonest(after(static_cast<double>(std::max<size_t>(sink_.fifo.Count(), 1)), 0,
                              stream_.sinkRate));
            }
            // The bus carries the transfer into the room there is, or all of
            // it to a sink that takes everything at once.
            const bool drains = clocked_ && stream_.sinkRate == kUnlimited;
            const uint64_t fifoRoom = sink_.fifo.Capacity() - sink_.fifo.Count();
            if (bus_.Limited() && (drains || fifoRoom > 0)) {
                const uint64_t bytes =
                    drains ? head.Left() : std::min<uint64_t>(head.Left(), fifoRoom);
                soonest(std::max(bus_.After(PacketsOnTheBus(bytes), now), now + kShortestWait));
            }
        }
    }
    return due;
}

void FifoSide::Advance(Clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - lastAdvance_).count();
    lastAdvance_ = now;
    // The transmit side first: what a looped-back far side takes from it
    // is the receive side's to send.
    AdvanceTransmit(now, seconds);
    AdvanceReceive(now, seconds);
}

void FifoSide::AdvanceReceive(Clock::time_point now, double seconds)
{
    TakeScheduled(now);
    if (Streaming()) {
        tally_.streamingMicroseconds += static_cast<uint64_t>(std::llround(seconds * 1e6));
    }
    const Offer offer = SourceOffer(seconds);
    uint64_t offered = offer.bytes;
    uint64_t accepted = 0;
    // Bytes go to the FIFO, and from it over the bus into the IN transfers
    // waiting, until either the source or the room runs out. An FPGA with
    // no clock puts nothing in.
    size_t scheduledTaken = 0;
    for (;;) {
        if (clocked_) {
            scheduledTaken +=
                PutReceived(scheduled_.data() + scheduledTaken, scheduled_.size() - scheduledTaken);
            if (offer.endless || offered > 0) {
                const uint64_t room = receive_.Capacity() - receive_.Count();
                const uint64_t put = PutProduced(offer.endless ? room : std::min(room, offered));
                accepted += put;
                offered -= offer.endless ? 0 : put;
            }
        }
        if (!FillIn(now)) {
            break;
        }
    }
    scheduled_.erase(scheduled_.begin(),
                     scheduled_.begin() + static_cast<std::ptrdiff_t>(scheduledTaken));
    if (stream_.burst != 0) {
        source_.burstLeft -= accepted + (stream_.whenFull == WhenFull::Drop ? offered : 0);
    }
    RefuseOffered(offered);
    RunLatencyTimer(now);
}

void FifoSide::TakeScheduled(Clock::time_point now)
{
    const auto sinceClaim =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - claimedAt_).count();
    auto due = schedule_.begin();
    while (due != schedule_.end()) {
        if (static_cast<long long>(due->millisecondsAfterClaim) <= sinceClaim) {
            log_.Record("arrival " + std::to_string(due->bytes.size()));
            scheduled_.insert(scheduled_.end(), due->bytes.begin(), due->bytes.end());
            due = schedule_.erase(due);
        } else {
            ++due;
        }
    }
}

FifoSide::Offer FifoSide::SourceOffer(double seconds)
{
    Offer offer;
    if (stream_.source != Source::Counter) {
        return offer;
    }
    const bool unlimited = stream_.rate == kUnlimited;
    if (!unlimited) {
        source_.credit += seconds * static_cast<double>(stream_.rate);
        offer.bytes = static_cast<uint64_t>(source_.credit);
        source_.credit -= static_cast<double>(offer.bytes);
    }
    // A burst source makes no more than what is left of its burst.
    offer.endless = unlimited && stream_.burst == 0;
    if (stream_.burst != 0) {
        offer.bytes = unlimited ? source_.burstLeft : std::min(offer.bytes, source_.burstLeft);
    }
    return offer;
}

uint64_t FifoSide::PutProduced(uint64_t count)
{
    if (count == 0) {
        return 0;
    }
    if (source_.lossRun > 0) {
        // The run of dropped bytes ends here, where the stream shows it.
        const bool seen = source_.lossRun % 256 != 0;
        ++tally_.lossEvents;
        tally_.lossEventsCounter8 += seen ? 1u : 0u;
        breaks_.breaks.push_back({breaks_.entered, seen});
        source_.lossRun = 0;
    }
    const uint64_t put =
        receive_.PutCounter(static_cast<uint8_t>(source_.counter), static_cast<size_t>(count));
    breaks_.entered += put;
    source_.counter += put;
    tally_.produced += put;
    return put;
}

void FifoSide::RefuseOffered(uint64_t offered)
{
    if (offered == 0) {
        return;
    }
    if (stream_.whenFull == WhenFull::Drop) {
        tally_.lost += offered;
        if (Streaming()) {
            tally_.lostStreaming += offered;
        }
        tally_.produced += offered;
        source_.lossRun += offered;
        source_.counter += offered;
        return;
    }
    const uint64_t stalled = static_cast<uint64_t>(
        std::llround(1e6 * static_cast<double>(offered) / static_cast<double>(stream_.rate)));
    tally_.stalledMicroseconds += stalled;
    tally_.stalledStreamingMicroseconds += Streaming() ? stalled : 0;
}

void FifoSide::RunLatencyTimer(Clock::time_point now)
{
    if (!in_.Moving()) {
        return;
    }
    PendingUrb &head = in_.Head();
    usbdevfs_urb &urb = head.Urb();
    if (now - head.timerFrom < std::chrono::milliseconds(latencyMs_)) {
        return;
    }
    // The transfer being filled goes with what it has; at a packet's
    // start, a short packet of the status and what the FIFO holds, which
    // may not fit the room left.
    int status = 0;
    if (static_cast<uint32_t>(urb.actual_length) % kPacketSize == 0) {
        status = SendPacket(std::min(static_cast<uint32_t>(receive_.Count()), kPacketData));
    }
    FinishIn(status, now);
}

int FifoSide::SendPacket(uint32_t data)
{
    PendingUrb &head = in_.Head();
    usbdevfs_urb &urb = head.Urb();
    const uint32_t room = head.Left();
    uint8_t *out = head.memory.buffer + urb.actual_length;
    // A transfer with no room has no buffer to write to.
    const uint32_t status = std::min(room, kStatusBytes);
    if (status > 0) {
        std::memcpy(out, kModemStatus, status);
    }
    const uint32_t taken =
        room > status ? TakeReceived(out + status, std::min(room - status, data)) : 0;
    urb.actual_length += static_cast<int>(status + taken);
    bus_.Use(1);
    if (kStatusBytes + data <= room) {
        return 0;
    }
    // Babble: the host controller keeps what fitted and ends the URB in
    // overflow; the rest of the packet is gone.
    const uint32_t lost = data - taken;
    receive_.Drop(lost);
    breaks_.left += lost;
    tally_.overflowed += lost;
    return -EOVERFLOW;
}

void FifoSide::FinishIn(int status, Clock::time_point now)
{
    const usbdevfs_urb &urb = in_.Head().Urb();
    if (status == 0 && urb.actual_length < urb.buffer_length &&
        (urb.flags & USBDEVFS_URB_SHORT_NOT_OK) != 0) {
        status = -EREMOTEIO;
    }
    in_.FinishHead(status, now);
}

size_t FifoSide::PutReceived(const uint8_t *bytes, size_t count)
{
    const size_t put = receive_.Put(bytes, count);
    breaks_.entered += put;
    return put;
}

bool FifoSide::Streaming() const
{
    return !breaks_.streamingEnded && breaks_.deliveredSincePurge >= kStreamingAfter;
}

uint32_t FifoSide::TakeReceived(uint8_t *out, uint32_t most)
{
    const uint32_t data = static_cast<uint32_t>(receive_.Take(out, most));
    tally_.delivered += data;
    breaks_.deliveredSincePurge += data;
    breaks_.left += data;
    // A break counts once the byte after it has gone, with one before it.
    while (!breaks_.breaks.empty() && breaks_.breaks.front().at < breaks_.left) {
        if (breaks_.deliveredSincePurge > breaks_.left - breaks_.breaks.front().at) {
            ++tally_.breaksDelivered;
            tally_.breaksDeliveredCounter8 += breaks_.breaks.front().seenByCounter8 ? 1u : 0u;
        }
        breaks_.breaks.pop_front();
    }
    return data;
}

bool FifoSide::FillIn(Clock::time_point now)
{
    bool moved = false;
    while (!in_.Empty()) {
        PendingUrb &head = in_.Head();
        if (head.hang || in_.Halted()) {
            break; // the endpoint answers nothing until the host discards it
        }
        if (head.fault != 0) {
            if (!FaultAnswerable(head, now)) {
                break;
            }
            FinishIn(-head.fault, now);
            moved = true;
            continue;
        }
        if (receive_.Count() == 0) {
            break;
        }
        usbdevfs_urb &urb = head.Urb();
        const uint32_t length = static_cast<uint32_t>(urb.actual_length);
        const uint32_t room = static_cast<uint32_t>(urb.buffer_length) - length;
        const uint32_t inPacket = length % kPacketSize;
        if (inPacket == 0 && !bus_.HasSlot()) {
            break; // the bus carries the next packet in a later microframe
        }
        bool done = false;
        int status = 0;
        if (inPacket == 0 && room < kPacketSize) {
            if (receive_.Count() < kPacketData) {
                break; // a short packet may still fit, when the timer sends it
            }
            // A full packet into less room than a packet.
            status = SendPacket(kPacketData);
            done = true;
        } else {
            uint8_t *out = head.memory.buffer + length;
            uint32_t filled = 0;
            if (inPacket == 0) {
                std::memcpy(out, kModemStatus, kStatusBytes);
                filled = kStatusBytes;
                bus_.Use(1);
            }
            const uint32_t packetRoom =
                (inPacket == 0 ? kPacketSize : kPacketSize - inPacket) - filled;
            const uint32_t data = TakeReceived(out + filled, std::min(packetRoom, room - filled));
            urb.actual_length += static_cast<int>(filled + data);
            const uint32_t after = static_cast<uint32_t>(urb.actual_length);
            if (after % kPacketSize == 0) {
                head.timerFrom = now; // a full packet went: the timer starts again
            }
            done = after == static_cast<uint32_t>(urb.buffer_length);
        }
        moved = true;
        if (done) {
            FinishIn(status, now);
        }
    }
    return moved;
}

void FifoSide::Drain(double seconds)
{
    uint64_t drained = sink_.fifo.Count();
    if (stream_.sinkRate != kUnlimited) {
        sink_.credit = std::min(sink_.credit + seconds * static_cast<double>(stream_.sinkRate),
                                static_cast<double>(sink_.fifo.Capacity()));
        drained = std::min<uint64_t>(drained, static_cast<uint64_t>(sink_.credit));
    }
    if (stream_.source == Source::Loopback) {
        // The far side sends back what it takes, and takes no more than
        // the receive FIFO has room for.
        drained = std::min<uint64_t>(drained, receive_.Capacity() - receive_.Count());
        uint8_t bytes[4096];
        uint64_t left = drained;
        while (left > 0) {
            const size_t piece = sink_.fifo.Take(bytes, std::min<uint64_t>(left, sizeof bytes));
            PutReceived(bytes, piece);
            tally_.produced += piece;
            left -= piece;
        }
    } else {
        sink_.fifo.Drop(static_cast<size_t>(drained));
    }
    if (stream_.sinkRate != kUnlimited) {
        sink_.credit -= static_cast<double>(drained);
    }
    tally_.sinkTook += drained;
}

void FifoSide::AdvanceTransmit(Clock::time_point now, double seconds)
{
    const bool unlimited = stream_.sinkRate == kUnlimited;
    for (;;) {
        if (clocked_) {
            Drain(seconds);
            seconds = 0;
        }
        if (out_.Empty() || out_.Head().hang || out_.Halted()) {
            return;
        }
        PendingUrb &head = out_.Head();
        if (head.fault != 0) {
            if (!FaultAnswerable(head, now)) {
                return;
            }
            out_.FinishHead(-head.fault, now);
            continue;
        }
        const uint32_t room = static_cast<uint32_t>(sink_.fifo.Capacity() - sink_.fifo.Count());
        if (room == 0) {
            return;
        }
        usbdevfs_urb &urb = head.Urb();
        const uint32_t left = head.Left();
        uint32_t taken = std::min(left, room);
        if (bus_.Limited()) {
            // The packets the bus carries now, a short one last.
            const uint64_t packets = bus_.Slots(PacketsOnTheBus(taken));
            if (packets == 0) {
                return;
            }
            taken = static_cast<uint32_t>(std::min<uint64_t>(taken, packets * kPacketSize));
            bus_.Use(PacketsOnTheBus(taken));
        }
        // A zero-length transfer is one packet with nothing in it, which
        // the chip acknowledges and the sink never sees.
        if (taken > 0) {
            const uint8_t *bytes = head.memory.buffer + urb.actual_length;
            sink_.written.count += taken;
            sink_.written.digest = Digest(bytes, taken, sink_.written.digest);
            sink_.fifo.Put(bytes, taken);
            urb.actual_length += static_cast<int>(taken);
        }
        if (taken == left) {
            log_.Record("bulk-out " + std::to_string(urb.buffer_length));
            out_.FinishHead(0, now);
        } else if (!unlimited || !clocked_) {
            return;
        }
    }
}

} // namespace fifo_emulator
