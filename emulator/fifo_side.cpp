// The chip's FIFO side over time: the source filling the receive FIFO at
// its rate, the bus moving it into the IN transfers waiting, the latency
// timer, and the sink draining the transmit FIFO. It runs at every ioctl,
// for the time passed since the last one.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "emulated_chip.h"
#include "wire.h"

namespace fifo_emulator {

using wire::ErrnoOf;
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

} // namespace

EmulatedChip::Clock::time_point EmulatedChip::Run()
{
    std::lock_guard<std::mutex> lock(mutex_);
    Advance();
    due_ = NextDue(Clock::now());
    return due_;
}

EmulatedChip::Clock::time_point EmulatedChip::NextDue(Clock::time_point now) const
{
    Clock::time_point due = Clock::time_point::max();
    auto soonest = [&due](Clock::time_point when) { due = std::min(due, when); };
    // A paced source or sink is next worth a look once it has moved as
    // many bytes as there is room for before something changes.
    auto after = [now](uint64_t bytes, uint64_t rate) {
        const auto wait = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate)));
        return now + std::max<Clock::duration>(wait, kShortestWait);
    };
    auto faultDue = [&](const PendingUrb &head) {
        if (head.clientMovedOn) {
            soonest(head.submittedAt + kFaultAnsweredAfter);
        }
    };
    const bool pacedSource = stream_.source == Source::Counter && stream_.rate != kUnlimited;
    const bool pacedSink = stream_.sinkRate != 0 && stream_.sinkRate != kUnlimited;
    for (const Channel &channel : channels_) {
        if (!channel.claimed) {
            continue;
        }
        for (const Arrival &arrival : channel.schedule) {
            soonest(channel.claimedAt + std::chrono::milliseconds(arrival.millisecondsAfterClaim));
        }
        const bool making = pacedSource && (stream_.burst == 0 || channel.source.burstLeft > 0);
        const PendingUrb *in =
            channel.in.urbs.empty() || channel.in.halted ? nullptr : &channel.in.urbs.front();
        uint64_t room = channel.receive.Capacity() - channel.receive.Count();
        if (in != nullptr && in->fault != 0) {
            faultDue(*in);
        } else if (in != nullptr && !in->hang) {
            soonest(in->timerFrom + std::chrono::milliseconds(channel.latencyMs));
            const uint32_t left = static_cast<uint32_t>(in->memory.urb->buffer_length -
                                                        in->memory.urb->actual_length);
            room += left - left / kPacketSize * kStatusBytes;
        }
        if (making && room > 0) {
            soonest(after(room, stream_.rate));
        }
        if (!channel.out.urbs.empty() && !channel.out.halted) {
            const PendingUrb &head = channel.out.urbs.front();
            if (head.fault != 0) {
                faultDue(head);
            } else if (!head.hang && pacedSink) {
                // The transmit FIFO takes more once the sink has emptied it.
                soonest(after(std::max<uint64_t>(channel.sink.count, 1), stream_.sinkRate));
            }
        }
    }
    return due;
}

void EmulatedChip::Advance()
{
    const Clock::time_point now = Clock::now();
    for (Channel &channel : channels_) {
        if (!channel.claimed) {
            continue;
        }
        const double seconds = std::chrono::duration<double>(now - channel.lastAdvance).count();
        channel.lastAdvance = now;
        AdvanceReceive(channel, now, seconds);
        AdvanceTransmit(channel, seconds);
    }
}

void EmulatedChip::AdvanceReceive(Channel &channel, Clock::time_point now, double seconds)
{
    TakeScheduled(channel, now);
    if (Streaming(channel)) {
        tally_.streamingMicroseconds += static_cast<uint64_t>(std::llround(seconds * 1e6));
    }
    const Offer offer = SourceOffer(channel, seconds);
    uint64_t offered = offer.bytes;
    uint64_t accepted = 0;
    // Bytes go to the FIFO, and from it over the bus into the IN transfers
    // waiting, until either the source or the room runs out.
    size_t scheduledTaken = 0;
    for (;;) {
        scheduledTaken += PutReceived(channel, channel.scheduled.data() + scheduledTaken,
                                      channel.scheduled.size() - scheduledTaken);
        if (offer.endless || offered > 0) {
            const uint64_t room = channel.receive.Capacity() - channel.receive.Count();
            const uint64_t put =
                PutProduced(channel, offer.endless ? room : std::min(room, offered));
            accepted += put;
            offered -= offer.endless ? 0 : put;
        }
        if (!FillIn(channel, now)) {
            break;
        }
    }
    channel.scheduled.erase(channel.scheduled.begin(),
                            channel.scheduled.begin() +
                                static_cast<std::ptrdiff_t>(scheduledTaken));
    if (stream_.burst != 0) {
        channel.source.burstLeft -= accepted + (stream_.whenFull == WhenFull::Drop ? offered : 0);
    }
    RefuseOffered(channel, offered);
    RunLatencyTimer(channel, now);
}

void EmulatedChip::TakeScheduled(Channel &channel, Clock::time_point now)
{
    const auto sinceClaim =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - channel.claimedAt).count();
    auto due = channel.schedule.begin();
    while (due != channel.schedule.end()) {
        if (static_cast<long long>(due->millisecondsAfterClaim) <= sinceClaim) {
            Record("arrival " + std::to_string(due->bytes.size()));
            channel.scheduled.insert(channel.scheduled.end(), due->bytes.begin(), due->bytes.end());
            due = channel.schedule.erase(due);
        } else {
            ++due;
        }
    }
}

EmulatedChip::Offer EmulatedChip::SourceOffer(Channel &channel, double seconds)
{
    Offer offer;
    const bool unlimited = stream_.source == Source::Counter && stream_.rate == kUnlimited;
    if (stream_.source == Source::Counter && !unlimited) {
        channel.source.credit += seconds * static_cast<double>(stream_.rate);
        offer.bytes = static_cast<uint64_t>(channel.source.credit);
        channel.source.credit -= static_cast<double>(offer.bytes);
    }
    // A burst source makes no more than what is left of its burst.
    offer.endless = unlimited && stream_.burst == 0;
    if (stream_.burst != 0) {
        offer.bytes =
            unlimited ? channel.source.burstLeft : std::min(offer.bytes, channel.source.burstLeft);
    }
    return offer;
}

uint64_t EmulatedChip::PutProduced(Channel &channel, uint64_t count)
{
    if (count == 0) {
        return 0;
    }
    if (channel.source.lossRun > 0) {
        // The run of dropped bytes ends here, where the stream shows it.
        const bool seen = channel.source.lossRun % 256 != 0;
        ++tally_.lossEvents;
        tally_.lossEventsCounter8 += seen ? 1u : 0u;
        channel.tally.breaks.push_back({channel.tally.entered, seen});
        channel.source.lossRun = 0;
    }
    const uint64_t put = channel.receive.PutCounter(static_cast<uint8_t>(channel.source.counter),
                                                    static_cast<size_t>(count));
    channel.tally.entered += put;
    channel.source.counter += put;
    tally_.produced += put;
    return put;
}

void EmulatedChip::RefuseOffered(Channel &channel, uint64_t offered)
{
    if (offered == 0) {
        return;
    }
    if (stream_.whenFull == WhenFull::Drop) {
        tally_.lost += offered;
        if (Streaming(channel)) {
            tally_.lostStreaming += offered;
        }
        tally_.produced += offered;
        channel.source.lossRun += offered;
        channel.source.counter += offered;
        return;
    }
    const uint64_t stalled = static_cast<uint64_t>(
        std::llround(1e6 * static_cast<double>(offered) / static_cast<double>(stream_.rate)));
    tally_.stalledMicroseconds += stalled;
    tally_.stalledStreamingMicroseconds += Streaming(channel) ? stalled : 0;
}

void EmulatedChip::RunLatencyTimer(Channel &channel, Clock::time_point now)
{
    if (channel.in.urbs.empty() || channel.in.urbs.front().hang ||
        channel.in.urbs.front().fault != 0 || channel.in.halted) {
        return;
    }
    PendingUrb &head = channel.in.urbs.front();
    usbdevfs_urb *urb = head.memory.urb;
    if (now - head.timerFrom < std::chrono::milliseconds(channel.latencyMs)) {
        return;
    }
    // The transfer being filled goes with what it has.
    const uint32_t room = static_cast<uint32_t>(urb->buffer_length - urb->actual_length);
    if (static_cast<uint32_t>(urb->actual_length) % kPacketSize == 0 && room >= kStatusBytes) {
        // A short packet: the status and what data fits.
        uint8_t *out = head.memory.buffer + urb->actual_length;
        std::memcpy(out, kModemStatus, kStatusBytes);
        const uint32_t data =
            TakeReceived(channel, out + kStatusBytes, std::min(room - kStatusBytes, kPacketData));
        urb->actual_length += static_cast<int>(kStatusBytes + data);
    }
    FinishIn(channel, 0, now);
}

void EmulatedChip::FinishIn(Channel &channel, int status, Clock::time_point now)
{
    PendingUrb done = std::move(channel.in.urbs.front());
    channel.in.urbs.pop_front();
    usbdevfs_urb *urb = done.memory.urb;
    if (status == 0 && urb->actual_length < urb->buffer_length &&
        (urb->flags & USBDEVFS_URB_SHORT_NOT_OK) != 0) {
        status = -EREMOTEIO;
    }
    Finished(channel.in, std::move(done), status);
    if (!channel.in.urbs.empty()) {
        channel.in.urbs.front().timerFrom = now;
    }
}

void EmulatedChip::FinishOut(Channel &channel, int status)
{
    PendingUrb done = std::move(channel.out.urbs.front());
    channel.out.urbs.pop_front();
    if (status == 0) {
        Record("bulk-out " + std::to_string(done.memory.urb->buffer_length));
    }
    Finished(channel.out, std::move(done), status);
}

void EmulatedChip::Finished(Endpoint &endpoint, PendingUrb done, int status)
{
    const Opener *client = done.client.get();
    Complete(std::move(done), status);
    endpoint.halted = status == -EPIPE;
    if (status < 0) {
        endpoint.seriesStopped = true;
        StopSeries(endpoint, client);
    }
}

void EmulatedChip::StopSeries(Endpoint &endpoint, const Opener *client)
{
    // As the kernel does: the rest of the series a driver split one
    // transfer into is cancelled before it can move data, and more of it
    // is refused, until a URB starts a new series.
    while (!endpoint.urbs.empty() && endpoint.urbs.front().client.get() == client &&
           (endpoint.urbs.front().memory.urb->flags & USBDEVFS_URB_BULK_CONTINUATION) != 0) {
        Complete(std::move(endpoint.urbs.front()), -ECONNRESET);
        endpoint.urbs.pop_front();
    }
}

size_t EmulatedChip::PutReceived(Channel &channel, const uint8_t *bytes, size_t count)
{
    const size_t put = channel.receive.Put(bytes, count);
    channel.tally.entered += put;
    return put;
}

bool EmulatedChip::Streaming(const Channel &channel)
{
    return !channel.tally.streamingEnded && channel.tally.deliveredSincePurge >= kStreamingAfter;
}

uint32_t EmulatedChip::TakeReceived(Channel &channel, uint8_t *out, uint32_t most)
{
    const uint32_t data = static_cast<uint32_t>(channel.receive.Take(out, most));
    tally_.delivered += data;
    channel.tally.deliveredSincePurge += data;
    channel.tally.left += data;
    // A break counts once the byte after it has gone, with one before it.
    while (!channel.tally.breaks.empty() && channel.tally.breaks.front().at < channel.tally.left) {
        if (channel.tally.deliveredSincePurge >
            channel.tally.left - channel.tally.breaks.front().at) {
            ++tally_.breaksDelivered;
            tally_.breaksDeliveredCounter8 += channel.tally.breaks.front().seenByCounter8 ? 1u : 0u;
        }
        channel.tally.breaks.pop_front();
    }
    return data;
}

bool EmulatedChip::FillIn(Channel &channel, Clock::time_point now)
{
    bool moved = false;
    while (!channel.in.urbs.empty()) {
        PendingUrb &head = channel.in.urbs.front();
        if (head.hang || channel.in.halted) {
            break; // the endpoint answers nothing until the host discards it
        }
        if (head.fault != 0) {
            if (!head.clientMovedOn || now - head.submittedAt < kFaultAnsweredAfter) {
                break;
            }
            FinishIn(channel, -head.fault, now);
            moved = true;
            continue;
        }
        if (channel.receive.Count() == 0) {
            break;
        }
        usbdevfs_urb *urb = head.memory.urb;
        const uint32_t length = static_cast<uint32_t>(urb->actual_length);
        const uint32_t room = static_cast<uint32_t>(urb->buffer_length) - length;
        const uint32_t inPacket = length % kPacketSize;
        bool done = false;
        int status = 0;
        if (inPacket == 0 && room < kPacketSize) {
            if (channel.receive.Count() < kPacketData) {
                break; // a short packet may still fit, when the timer sends it
            }
            // A full packet into less room than a packet: the host
            // controller reports babble and the packet is gone.
            const size_t lost = kPacketData;
            channel.receive.Drop(lost);
            channel.tally.left += lost;
            tally_.overflowed += lost;
            status = -EOVERFLOW;
            done = true;
        } else {
            uint8_t *out = head.memory.buffer + length;
            uint32_t filled = 0;
            if (inPacket == 0) {
                std::memcpy(out, kModemStatus, kStatusBytes);
                filled = kStatusBytes;
            }
            const uint32_t packetRoom =
                (inPacket == 0 ? kPacketSize : kPacketSize - inPacket) - filled;
            const uint32_t data =
                TakeReceived(channel, out + filled, std::min(packetRoom, room - filled));
            urb->actual_length += static_cast<int>(filled + data);
            const uint32_t after = static_cast<uint32_t>(urb->actual_length);
            if (after % kPacketSize == 0) {
                head.timerFrom = now; // a full packet went: the timer starts again
            }
            done = after == static_cast<uint32_t>(urb->buffer_length);
        }
        moved = true;
        if (done) {
            FinishIn(channel, status, now);
        }
    }
    return moved;
}

void EmulatedChip::AdvanceTransmit(Channel &channel, double seconds)
{
    const uint32_t capacity = model_.fifoBytes;
    const bool unlimited = stream_.sinkRate == kUnlimited;
    for (;;) {
        uint64_t drained = channel.sink.count;
        if (!unlimited) {
            channel.sink.credit =
                std::min(channel.sink.credit + seconds * static_cast<double>(stream_.sinkRate),
                         static_cast<double>(capacity));
            drained = std::min<uint64_t>(drained, static_cast<uint64_t>(channel.sink.credit));
            channel.sink.credit -= static_cast<double>(drained);
            seconds = 0;
        }
        channel.sink.count -= static_cast<uint32_t>(drained);
        tally_.sinkTook += drained;
        if (channel.out.urbs.empty() || channel.out.urbs.front().hang || channel.out.halted) {
            return;
        }
        PendingUrb &head = channel.out.urbs.front();
        if (head.fault != 0) {
            if (!head.clientMovedOn || Clock::now() - head.submittedAt < kFaultAnsweredAfter) {
                return;
            }
            FinishOut(channel, -head.fault);
            continue;
        }
        if (channel.sink.count == capacity) {
            return;
        }
        usbdevfs_urb *urb = head.memory.urb;
        const uint32_t left = static_cast<uint32_t>(urb->buffer_length - urb->actual_length);
        const uint32_t taken = std::min(left, capacity - channel.sink.count);
        const uint8_t *bytes = head.memory.buffer + urb->actual_length;
        channel.sink.written.count += taken;
        channel.sink.written.digest = Digest(bytes, taken, channel.sink.written.digest);
        channel.sink.count += taken;
        urb->actual_length += static_cast<int>(taken);
        if (taken == left) {
            FinishOut(channel, 0);
        } else if (!unlimited) {
            return;
        }
    }
}

} // namespace fifo_emulator
