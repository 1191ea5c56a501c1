// The chip's FIFO side over time: the source filling the receive FIFO at
// its rate, the bus moving it into the IN transfers waiting, the latency
// timer, and the sink draining the transmit FIFO. It runs at every ioctl,
// for the time passed since the last one.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "emulated_chip.h"
#include "wire.h"

namespace usb_emulation {

using wire::ErrnoOf;
using wire::kModemStatus;
using wire::kPacketData;
using wire::kPacketSize;
using wire::kStatusBytes;
using wire::UrbOf;

namespace {

// How much the host takes after a receive purge before its reading counts
// as under way: start-up is apart, as a board's source starts after it.
const uint64_t kStreamingAfter = 1u << 20;

// The soonest a faulted URB is answered after it was submitted: a USB
// frame. A handshake takes at least a microframe on the bus, and a driver
// submits the URBs of one transfer back to back, well within it.
const auto kFaultAnsweredAfter = std::chrono::milliseconds(1);

} // namespace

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
    const auto sinceClaim =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - channel.claimedAt).count();
    auto due = channel.schedule.begin();
    while (due != channel.schedule.end()) {
        if (static_cast<long long>(due->millisecondsAfterClaim) <= sinceClaim) {
            channel.scheduled.insert(channel.scheduled.end(), due->bytes.begin(), due->bytes.end());
            due = channel.schedule.erase(due);
        } else {
            ++due;
        }
    }

    // The source's bytes of this interval: all it may make at its rate.
    uint64_t offered = 0;
    const bool unlimited = stream_.source == Source::Counter && stream_.rate == kUnlimited;
    if (Streaming(channel)) {
        tally_.streamingMicroseconds += static_cast<uint64_t>(std::llround(seconds * 1e6));
    }
    if (stream_.source == Source::Counter && !unlimited) {
        channel.sourceCredit += seconds * static_cast<double>(stream_.rate);
        offered = static_cast<uint64_t>(channel.sourceCredit);
        channel.sourceCredit -= static_cast<double>(offered);
    }
    // A burst source makes no more than what is left of its burst.
    const bool endless = unlimited && stream_.burst == 0;
    if (stream_.burst != 0) {
        offered = unlimited ? channel.burstLeft : std::min(offered, channel.burstLeft);
    }
    uint64_t accepted = 0;
    const size_t capacity = channel.receive.size();
    // Bytes go to the FIFO, and from it over the bus into the IN transfers
    // waiting, until either the source or the room runs out.
    for (;;) {
        while (channel.receiveCount < capacity && !channel.scheduled.empty()) {
            PutReceived(channel, channel.scheduled.front());
            channel.scheduled.pop_front();
        }
        while (channel.receiveCount < capacity && (endless || offered > 0)) {
            if (channel.lossRun > 0) {
                // The run of dropped bytes ends here, where the stream shows it.
                const bool seen = channel.lossRun % 256 != 0;
                ++tally_.lossEvents;
                tally_.lossEventsCounter8 += seen ? 1u : 0u;
                channel.breaks.push_back({channel.entered, seen});
                channel.lossRun = 0;
            }
            PutReceived(channel, static_cast<uint8_t>(channel.counter++));
            ++tally_.produced;
            ++accepted;
            if (!endless) {
                --offered;
            }
        }
        if (!FillIn(channel, now)) {
            break;
        }
    }
    if (stream_.burst != 0) {
        channel.burstLeft -= accepted + (stream_.whenFull == WhenFull::Drop ? offered : 0);
    }
    if (offered > 0) {
        if (stream_.whenFull == WhenFull::Drop) {
            tally_.lost += offered;
            if (Streaming(channel)) {
                tally_.lostStreaming += offered;
            }
            tally_.produced += offered;
            channel.lossRun += offered;
            channel.counter += offered;
        } else {
            const uint64_t stalled = static_cast<uint64_t>(std::llround(
                1e6 * static_cast<double>(offered) / static_cast<double>(stream_.rate)));
            tally_.stalledMicroseconds += stalled;
            tally_.stalledStreamingMicroseconds += Streaming(channel) ? stalled : 0;
        }
    }

    // The latency timer: the transfer being filled goes with what it has.
    if (!channel.in.empty() && !channel.in.front().hang && channel.in.front().fault == 0 &&
        !channel.inHalted) {
        PendingUrb &head = channel.in.front();
        usbdevfs_urb *urb = UrbOf(head.urb.Get());
        if (now - head.timerFrom >= std::chrono::milliseconds(channel.latencyMs)) {
            const uint32_t room = static_cast<uint32_t>(urb->buffer_length - urb->actual_length);
            if (static_cast<uint32_t>(urb->actual_length) % kPacketSize == 0 &&
                room >= kStatusBytes) {
                // A short packet: the status and what data fits.
                uint8_t *out = head.buffer.Get()->data + urb->actual_length;
                std::memcpy(out, kModemStatus, kStatusBytes);
                const uint32_t data = TakeReceived(channel, out + kStatusBytes,
                                                   std::min(room - kStatusBytes, kPacketData));
                urb->actual_length += static_cast<int>(kStatusBytes + data);
            }
            FinishIn(channel, 0, now);
        }
    }
}

void EmulatedChip::FinishIn(Channel &channel, int status, Clock::time_point now)
{
    PendingUrb done = std::move(channel.in.front());
    channel.in.pop_front();
    usbdevfs_urb *urb = UrbOf(done.urb.Get());
    if (status == 0 && urb->actual_length < urb->buffer_length &&
        (urb->flags & USBDEVFS_URB_SHORT_NOT_OK) != 0) {
        status = -EREMOTEIO;
    }
    UMockdevIoctlClient *client = done.client.Get();
    Complete(std::move(done), status);
    channel.inHalted = status == -EPIPE;
    if (status < 0) {
        channel.inSeriesStopped = true;
        StopSeries(channel.in, client);
    }
    if (!channel.in.empty()) {
        channel.in.front().timerFrom = now;
    }
}

void EmulatedChip::FinishOut(Channel &channel, int status)
{
    PendingUrb done = std::move(channel.out.front());
    channel.out.pop_front();
    if (status == 0) {
        Record("bulk-out " + std::to_string(UrbOf(done.urb.Get())->buffer_length));
    }
    UMockdevIoctlClient *client = done.client.Get();
    Complete(std::move(done), status);
    channel.outHalted = status == -EPIPE;
    if (status < 0) {
        channel.outSeriesStopped = true;
        StopSeries(channel.out, client);
    }
}

void EmulatedChip::StopSeries(std::deque<PendingUrb> &queue, UMockdevIoctlClient *client)
{
    // As the kernel does: the rest of the series a driver split one
    // transfer into is cancelled before it can move data, and more of it
    // is refused, until a URB starts a new series.
    while (!queue.empty() && queue.front().client.Get() == client &&
           (UrbOf(queue.front().urb.Get())->flags & USBDEVFS_URB_BULK_CONTINUATION) != 0) {
        Complete(std::move(queue.front()), -ECONNRESET);
        queue.pop_front();
    }
}

void EmulatedChip::PutReceived(Channel &channel, uint8_t byte)
{
    channel.receive[(channel.receiveHead + channel.receiveCount) % channel.receive.size()] = byte;
    ++channel.receiveCount;
    ++channel.entered;
}

bool EmulatedChip::Streaming(const Channel &channel)
{
    return !channel.streamingEnded && channel.deliveredSincePurge >= kStreamingAfter;
}

uint32_t EmulatedChip::TakeReceived(Channel &channel, uint8_t *out, uint32_t most)
{
    const size_t capacity = channel.receive.size();
    const uint32_t data = static_cast<uint32_t>(std::min<size_t>(most, channel.receiveCount));
    const size_t first = std::min<size_t>(data, capacity - channel.receiveHead);
    std::memcpy(out, channel.receive.data() + channel.receiveHead, first);
    std::memcpy(out + first, channel.receive.data(), data - first);
    channel.receiveHead = (channel.receiveHead + data) % capacity;
    channel.receiveCount -= data;
    tally_.delivered += data;
    channel.deliveredSincePurge += data;
    channel.left += data;
    // A break counts once the byte after it has gone, with one before it.
    while (!channel.breaks.empty() && channel.breaks.front().at < channel.left) {
        if (channel.deliveredSincePurge > channel.left - channel.breaks.front().at) {
            ++tally_.breaksDelivered;
            tally_.breaksDeliveredCounter8 += channel.breaks.front().seenByCounter8 ? 1u : 0u;
        }
        channel.breaks.pop_front();
    }
    return data;
}

bool EmulatedChip::FillIn(Channel &channel, Clock::time_point now)
{
    const size_t capacity = channel.receive.size();
    bool moved = false;
    while (!channel.in.empty()) {
        PendingUrb &head = channel.in.front();
        if (head.hang || channel.inHalted) {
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
        if (channel.receiveCount == 0) {
            break;
        }
        usbdevfs_urb *urb = UrbOf(head.urb.Get());
        const uint32_t length = static_cast<uint32_t>(urb->actual_length);
        const uint32_t room = static_cast<uint32_t>(urb->buffer_length) - length;
        const uint32_t inPacket = length % kPacketSize;
        bool done = false;
        int status = 0;
        if (inPacket == 0 && room < kPacketSize) {
            if (channel.receiveCount < kPacketData) {
                break; // a short packet may still fit, when the timer sends it
            }
            // A full packet into less room than a packet: the host
            // controller reports babble and the packet is gone.
            const size_t lost = kPacketData;
            channel.receiveHead = (channel.receiveHead + lost) % capacity;
            channel.receiveCount -= lost;
            channel.left += lost;
            tally_.overflowed += lost;
            status = -EOVERFLOW;
            done = true;
        } else {
            uint8_t *out = head.buffer.Get()->data + length;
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
        uint64_t drained = channel.transmitCount;
        if (!unlimited) {
            channel.sinkCredit =
                std::min(channel.sinkCredit + seconds * static_cast<double>(stream_.sinkRate),
                         static_cast<double>(capacity));
            drained = std::min<uint64_t>(drained, static_cast<uint64_t>(channel.sinkCredit));
            channel.sinkCredit -= static_cast<double>(drained);
            seconds = 0;
        }
        channel.transmitCount -= static_cast<uint32_t>(drained);
        tally_.sinkTook += drained;
        if (channel.out.empty() || channel.out.front().hang || channel.outHalted) {
            return;
        }
        PendingUrb &head = channel.out.front();
        if (head.fault != 0) {
            if (!head.clientMovedOn || Clock::now() - head.submittedAt < kFaultAnsweredAfter) {
                return;
            }
            FinishOut(channel, -head.fault);
            continue;
        }
        if (channel.transmitCount == capacity) {
            return;
        }
        usbdevfs_urb *urb = UrbOf(head.urb.Get());
        const uint32_t left = static_cast<uint32_t>(urb->buffer_length - urb->actual_length);
        const uint32_t taken = std::min(left, capacity - channel.transmitCount);
        const uint8_t *bytes = head.buffer.Get()->data + urb->actual_length;
        channel.written.count += taken;
        channel.written.digest = Digest(bytes, taken, channel.written.digest);
        channel.transmitCount += taken;
        urb->actual_length += static_cast<int>(taken);
        if (taken == left) {
            FinishOut(channel, 0);
        } else if (!unlimited) {
            return;
        }
    }
}

} // namespace usb_emulation
