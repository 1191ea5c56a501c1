// The URBs of the emulated chip: their submit, in the order an endpoint
// answers them, their discard and their reaping by the client.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <linux/usbdevice_fs.h>

#include "emulated_chip.h"
#include "wire.h"

namespace fifo_emulator {

using wire::ErrnoOf;

void EmulatedChip::NoteClientMovedOn(const Opener *client)
{
    for (Channel &channel : channels_) {
        for (Endpoint *endpoint : {&channel.in, &channel.out}) {
            for (PendingUrb &pending : endpoint->urbs) {
                if (pending.client.get() == client) {
                    pending.clientMovedOn = true;
                }
            }
        }
    }
}

// The status is 0 or a negative errno, as usbfs reports it. It is written and the URB queued
// before the client is told, since the telling may set off a reap. The reference to the client is
// taken before the move empties pending; the queued entry keeps the client alive.
void EmulatedChip::Complete(PendingUrb pending, int status)
{
    pending.memory.urb->status = status;
    Opener &client = *pending.client;
    completed_.push_back(std::move(pending));
    client.UrbCompleted();
}

int EmulatedChip::SubmitUrb(UsbfsCall &call)
{
    UrbMemory memory;
    if (!call.Urb(&memory)) {
        return EFAULT;
    }
    usbdevfs_urb *urb = memory.urb;
    const Clock::time_point now = Clock::now();
    PendingUrb pending{std::move(memory), 0, call.Caller(), now, now};
    urb->status = 0;
    urb->actual_length = 0;
    // A control URB starts with its 8-byte setup packet, so a shorter one is refused, as are a
    // bulk URB for an endpoint that no channel has and a URB of any other type.
    return urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->buffer_length >= 8
               ? SubmitControl(std::move(pending))
           : urb->type == USBDEVFS_URB_TYPE_BULK && ChannelOfEndpoint(urb->endpoint) >= 0
               ? SubmitBulk(std::move(pending))
               : EINVAL;
}

// Answers within the submit itself. A refused request is no failure of the ioctl: for an EPIPE
// from Control the submit returns 0, and the client finds -EPIPE in the URB it reaps. A hung one
// goes to hung_, where a discard can still find it.
int EmulatedChip::SubmitControl(PendingUrb pending)
{
    usbdevfs_urb *urb = pending.memory.urb;
    uint8_t *setup = pending.memory.buffer;
    int actual = 0;
    bool hung = false;
    const int error = Control(setup, setup + 8, &actual, &hung);
    urb->actual_length = actual;
    if (hung) {
        hung_.push_back(std::move(pending));
    } else {
        Complete(std::move(pending), -error);
    }
    return 0;
}

int EmulatedChip::SubmitBulk(PendingUrb pending)
{
    usbdevfs_urb *urb = pending.memory.urb;
    pending.channel = ChannelOfEndpoint(urb->endpoint);
    Channel &channel = channels_[static_cast<size_t>(pending.channel)];
    const bool in = (urb->endpoint & 0x80) != 0;
    bool &seriesStopped = in ? channel.in.seriesStopped : channel.out.seriesStopped;
    if ((urb->flags & USBDEVFS_URB_BULK_CONTINUATION) == 0) {
        seriesStopped = false;
    } else if (seriesStopped) {
        return EREMOTEIO; // the series this URB continues has ended short or failed
    }
    How how = How::Stall;
    if (FaultFor(in ? Target::BulkIn : Target::BulkOut, 0, 0, &how)) {
        // Completed here instead of queued; the submit still succeeds, and the client learns of
        // the loss when it reaps.
        if (unplugged_) {
            Complete(std::move(pending), -ENODEV);
            return 0;
        }
        // The endpoint's URBs are answered in the order they came: the
        // fault waits for this URB's turn.
        pending.hang = how == How::Hang;
        pending.fault = pending.hang ? 0 : ErrnoOf(how);
    }
    if (in) {
        channel.in.urbs.push_back(std::move(pending));
        tally_.mostInFlight = std::max<uint64_t>(tally_.mostInFlight, channel.in.urbs.size());
        uint64_t waiting = 0;
        for (const PendingUrb &each : channel.in.urbs) {
            // Full buffer sizes count, this URB's included: with two of 16384 bytes waiting, a
            // third makes 49152, whatever has already been filled.
            waiting += static_cast<uint64_t>(each.memory.urb->buffer_length);
        }
        tally_.mostInBytesWaiting = std::max(tally_.mostInBytesWaiting, waiting);
        tally_.largestInUrb =
            std::max(tally_.largestInUrb, static_cast<uint64_t>(urb->buffer_length));
    } else {
        tally_.hostWrote += static_cast<uint64_t>(urb->buffer_length);
        channel.out.urbs.push_back(std::move(pending));
    }
    Advance();
    return 0;
}

int EmulatedChip::DiscardUrb(UsbfsCall &call)
{
    // The argument is the URB's own address in the client.
    const unsigned long address = call.Value();
    // Addresses are unique only within one program, so the client must match too.
    auto mine = [&](const PendingUrb &p) {
        return p.client == call.Caller() && p.memory.address == address;
    };
    auto takeFrom = [&](std::deque<PendingUrb> &queue) {
        auto match = std::find_if(queue.begin(), queue.end(), mine);
        if (match == queue.end()) {
            return false;
        }
        const bool head = match == queue.begin();
        // What a cancelled transfer had already moved stays in its length.
        Complete(std::move(*match), -ENOENT);
        queue.erase(match);
        if (head && !queue.empty()) {
            queue.front().timerFrom = Clock::now(); // the next URB's turn starts
        }
        return true;
    };
    bool found = takeFrom(hung_);
    for (Channel &channel : channels_) {
        // Once found is true no further queue is searched, so one call cancels one URB. Completed
        // URBs are not looked at: discarding one gives EINVAL, and it can still be reaped.
        found = found || takeFrom(channel.in.urbs) || takeFrom(channel.out.urbs);
    }
    return found ? 0 : EINVAL;
}

int EmulatedChip::ReapUrb(UsbfsCall &call)
{
    auto match = std::find_if(completed_.begin(), completed_.end(),
                              [&](const PendingUrb &p) { return p.client == call.Caller(); });
    if (match == completed_.end()) {
        // Completed URBs are handed out even after an unplug; ENODEV comes only once this client
        // has none left.
        return unplugged_ ? ENODEV : EAGAIN;
    }
    // The argument points at the client's URB pointer: aim it at the URB.
    if (!call.AnswerReap(match->memory)) {
        return EFAULT;
    }
    // Erased only after the answer went through, so a reap that failed with EFAULT can be tried
    // again for the same URB.
    completed_.erase(match);
    return 0;
}

} // namespace fifo_emulator
