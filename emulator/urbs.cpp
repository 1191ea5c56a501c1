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
using wire::UrbOf;

void EmulatedChip::NoteClientMovedOn(UMockdevIoctlClient *client)
{
    for (Channel &channel : channels_) {
        for (Endpoint *endpoint : {&channel.in, &channel.out}) {
            for (PendingUrb &pending : endpoint->urbs) {
                if (pending.client.Get() == client) {
                    pending.clientMovedOn = true;
                }
            }
        }
    }
}

void EmulatedChip::Complete(PendingUrb pending, int status)
{
    UrbOf(pending.urb.Get())->status = status;
    completed_.push_back(std::move(pending));
}

void EmulatedChip::SubmitUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    HeldData urbData = Resolve(arg, 0, sizeof(usbdevfs_urb));
    if (!urbData) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    usbdevfs_urb *urb = UrbOf(urbData.Get());
    HeldData buffer = Resolve(urbData.Get(), offsetof(usbdevfs_urb, buffer),
                              static_cast<size_t>(urb->buffer_length));
    if (!buffer) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    const Clock::time_point now = Clock::now();
    PendingUrb pending{
        std::move(urbData), std::move(buffer), 0, HeldClient::Share(client), now, now};
    urb->status = 0;
    urb->actual_length = 0;
    const int refused =
        urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->buffer_length >= 8
            ? SubmitControl(std::move(pending))
        : urb->type == USBDEVFS_URB_TYPE_BULK && ChannelOfEndpoint(urb->endpoint) >= 0
            ? SubmitBulk(std::move(pending))
            : EINVAL;
    umockdev_ioctl_client_complete(client, refused == 0 ? 0 : -1, refused);
}

int EmulatedChip::SubmitControl(PendingUrb pending)
{
    usbdevfs_urb *urb = UrbOf(pending.urb.Get());
    uint8_t *setup = pending.buffer.Get()->data;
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
    usbdevfs_urb *urb = UrbOf(pending.urb.Get());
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
    } else {
        tally_.hostWrote += static_cast<uint64_t>(urb->buffer_length);
        channel.out.urbs.push_back(std::move(pending));
    }
    Advance();
    return 0;
}

void EmulatedChip::DiscardUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    // The argument is the URB's own address in the client.
    const unsigned long address = *reinterpret_cast<unsigned long *>(arg->data);
    auto mine = [&](const PendingUrb &p) {
        return p.client.Get() == client && p.urb.Get()->client_addr == address;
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
        found = found || takeFrom(channel.in.urbs) || takeFrom(channel.out.urbs);
    }
    umockdev_ioctl_client_complete(client, found ? 0 : -1, found ? 0 : EINVAL);
}

void EmulatedChip::ReapUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    auto match = std::find_if(completed_.begin(), completed_.end(),
                              [&](const PendingUrb &p) { return p.client.Get() == client; });
    if (match == completed_.end()) {
        umockdev_ioctl_client_complete(client, -1, unplugged_ ? ENODEV : EAGAIN);
        return;
    }
    // The argument points at the client's URB pointer: aim it at the URB.
    HeldData slot = Resolve(arg, 0, sizeof(void *));
    if (!slot) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    const PendingUrb done = std::move(*match);
    completed_.erase(match);
    umockdev_ioctl_data_set_ptr(slot.Get(), 0, done.urb.Get());
    umockdev_ioctl_client_complete(client, 0, 0);
}

} // namespace fifo_emulator
