// The usbdevfs side of the emulated chip: the ioctls libusb sends, the URBs
// they submit, discard and reap, and the fault rules that meet them.
#include "emulated_chip.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include "wire.h"

namespace usb_emulation {

using wire::ErrnoOf;
using wire::UrbOf;

namespace {

const char *const kKernelDriver = "ftdi_sio";

// Resolves the ioctl argument as a pointer to size bytes of the client's.
UMockdevIoctlData *Resolve(UMockdevIoctlData *data, size_t offset, size_t size)
{
    GError *error = nullptr;
    UMockdevIoctlData *resolved = umockdev_ioctl_data_resolve(data, offset, size, &error);
    if (error != nullptr) {
        g_error_free(error);
    }
    return resolved;
}

} // namespace

uint64_t Digest(const uint8_t *bytes, size_t count, uint64_t digest)
{
    for (size_t index = 0; index < count; ++index) {
        digest = (digest ^ bytes[index]) * 0x100000001b3ull;
    }
    return digest;
}

ChipModel SingleChannelChip(const std::string &serial) { return {0x6014, 0x0900, 1, serial, 1024}; }

ChipModel DualChannelChip(const std::string &serial) { return {0x6010, 0x0700, 2, serial, 4096}; }

EmulatedChip::EmulatedChip(ChipModel model, Stream stream)
    : model_(std::move(model)), stream_(stream), handler_(umockdev_ioctl_base_new()),
      channels_(static_cast<size_t>(model_.channels))
{
    for (Channel &channel : channels_) {
        channel.receive.resize(model_.fifoBytes);
    }
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(OnVanished), this);
}

EmulatedChip::~EmulatedChip()
{
    g_signal_handlers_disconnect_by_data(handler_, this);
    auto any = [](const PendingUrb &) { return true; };
    for (Channel &channel : channels_) {
        Release(channel.in, any);
        Release(channel.out, any);
    }
    Release(hung_, any);
    Release(completed_, any);
    for (Channel &channel : channels_) {
        if (channel.claimed) {
            ReleaseClaim(channel);
        }
    }
    g_object_unref(handler_);
}

void EmulatedChip::AddFault(FaultRule rule)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back({rule, 0});
}

void EmulatedChip::RefuseDetach()
{
    std::lock_guard<std::mutex> lock(mutex_);
    refuseDetach_ = true;
}

void EmulatedChip::ScheduleReceive(int channel, uint32_t millisecondsAfterClaim,
                                   std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    channels_.at(static_cast<size_t>(channel))
        .schedule.push_back({millisecondsAfterClaim, std::move(bytes)});
}

void EmulatedChip::SetSinkRate(uint64_t bytesPerSecond)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stream_.sinkRate = bytesPerSecond;
}

std::vector<WireEvent> EmulatedChip::Events() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<VendorRequest> EmulatedChip::VendorRequests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

WrittenBytes EmulatedChip::Written(int channel) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_.at(static_cast<size_t>(channel)).written;
}

Tally EmulatedChip::Totals() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tally_;
}

uint64_t EmulatedChip::SourceCountAtReceivePurge(int channel) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_.at(static_cast<size_t>(channel)).counterAtPurge;
}

bool EmulatedChip::KernelDriverBound(int channel) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_.at(static_cast<size_t>(channel)).kernelDriverBound;
}

gboolean EmulatedChip::OnIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    static_cast<EmulatedChip *>(self)->Ioctl(client);
    return TRUE;
}

template <typename Queue, typename Owned> void EmulatedChip::Release(Queue &queue, Owned owned)
{
    for (PendingUrb &pending : queue) {
        if (owned(pending)) {
            g_object_unref(pending.buffer);
            g_object_unref(pending.urb);
            g_object_unref(pending.client);
        }
    }
    queue.erase(std::remove_if(queue.begin(), queue.end(), owned), queue.end());
}

void EmulatedChip::OnVanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    auto *chip = static_cast<EmulatedChip *>(self);
    std::lock_guard<std::mutex> lock(chip->mutex_);
    // A closed descriptor releases what it held, as the kernel does.
    auto ownedBy = [client](const PendingUrb &pending) { return pending.client == client; };
    for (Channel &channel : chip->channels_) {
        Release(channel.in, ownedBy);
        Release(channel.out, ownedBy);
    }
    Release(chip->hung_, ownedBy);
    Release(chip->completed_, ownedBy);
    for (Channel &channel : chip->channels_) {
        if (channel.claimedBy == client) {
            ReleaseClaim(channel);
        }
    }
}

void EmulatedChip::ReleaseClaim(Channel &channel)
{
    g_object_unref(channel.claimedBy);
    channel.claimed = false;
    channel.claimedBy = nullptr;
}

void EmulatedChip::ForgetClosedHolder(Channel &channel)
{
    if (!channel.claimed || umockdev_ioctl_client_get_connected(channel.claimedBy)) {
        return;
    }
    // The kernel releases a claim, and kills the URBs, of a descriptor
    // when it is closed; here that is learnt when the claim is next in the
    // way.
    UMockdevIoctlClient *gone = channel.claimedBy;
    auto ownedBy = [gone](const PendingUrb &pending) { return pending.client == gone; };
    Release(channel.in, ownedBy);
    Release(channel.out, ownedBy);
    ReleaseClaim(channel);
}

uint64_t EmulatedChip::Microseconds(Clock::time_point when) const
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(when - attachedAt_).count());
}

void EmulatedChip::Record(const std::string &text)
{
    events_.push_back({Microseconds(Clock::now()), text});
}

bool EmulatedChip::FaultFor(Target target, uint8_t request, uint16_t value, How *how)
{
    if (unplugged_) {
        *how = How::Enodev;
        return true;
    }
    for (Rule &entry : faults_) {
        const FaultRule &rule = entry.rule;
        if (rule.target != target ||
            (target == Target::VendorRequest &&
             (rule.request != request || (rule.value >= 0 && rule.value != value)))) {
            continue;
        }
        ++entry.seen;
        if (rule.nth == 0 || rule.nth == entry.seen) {
            *how = rule.how;
            if (rule.how == How::Unplug) {
                Unplug();
                *how = How::Enodev;
            }
            return true;
        }
    }
    return false;
}

void EmulatedChip::Unplug()
{
    unplugged_ = true;
    Record("unplugged");
    for (Channel &channel : channels_) {
        while (!channel.in.empty()) {
            Complete(channel.in.front(), -ENODEV);
            channel.in.pop_front();
        }
        while (!channel.out.empty()) {
            Complete(channel.out.front(), -ENODEV);
            channel.out.pop_front();
        }
    }
    while (!hung_.empty()) {
        Complete(hung_.front(), -ENODEV);
        hung_.pop_front();
    }
}

int EmulatedChip::ChannelOfIndex(uint16_t index) const
{
    const int port = index & 0xFF;
    const int channel = port == 0 ? 0 : port - 1;
    return channel < model_.channels ? channel : -1;
}

int EmulatedChip::ChannelOfEndpoint(uint8_t endpoint) const
{
    const int channel = ((endpoint & 0x7F) - 1) / 2;
    return channel < model_.channels ? channel : -1;
}

void EmulatedChip::NoteClientMovedOn(UMockdevIoctlClient *client)
{
    if (faultsAwaitingClient_ == 0) {
        return;
    }
    for (Channel &channel : channels_) {
        for (std::deque<PendingUrb> *queue : {&channel.in, &channel.out}) {
            for (PendingUrb &pending : *queue) {
                if (pending.client == client && (pending.fault != 0 || pending.hang) &&
                    !pending.clientMovedOn) {
                    pending.clientMovedOn = true;
                    --faultsAwaitingClient_;
                }
            }
        }
    }
}

void EmulatedChip::Ioctl(UMockdevIoctlClient *client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> lock(mutex_);
    if (request != USBDEVFS_SUBMITURB) {
        NoteClientMovedOn(client);
    }
    Advance();

    auto finish = [client](long result, int error) {
        umockdev_ioctl_client_complete(client, result, error);
    };
    auto interfaceArgument = [&]() -> int {
        UMockdevIoctlData *value = Resolve(arg, 0, sizeof(unsigned int));
        if (value == nullptr) {
            return -1;
        }
        const int number = static_cast<int>(*reinterpret_cast<unsigned int *>(value->data));
        g_object_unref(value);
        return number < model_.channels ? number : -1;
    };

    // A device that is gone answers nothing but the reaping of what it
    // completed, as the kernel's usbfs does.
    if (unplugged_ && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) {
        finish(-1, ENODEV);
        return;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData *value = Resolve(arg, 0, sizeof(uint32_t));
        *reinterpret_cast<uint32_t *>(value->data) =
            USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        g_object_unref(value);
        finish(0, 0);
        return;
    }
    case USBDEVFS_GETDRIVER: {
        UMockdevIoctlData *value = Resolve(arg, 0, sizeof(usbdevfs_getdriver));
        auto *query = reinterpret_cast<usbdevfs_getdriver *>(value->data);
        const int channel = query->interface < static_cast<unsigned>(model_.channels)
                                ? static_cast<int>(query->interface)
                                : -1;
        if (channel >= 0) {
            ForgetClosedHolder(channels_[static_cast<size_t>(channel)]);
        }
        // An interface a program has claimed is bound to usbfs itself.
        const bool claimed = channel >= 0 && channels_[static_cast<size_t>(channel)].claimed;
        const bool bound =
            channel >= 0 && (claimed || channels_[static_cast<size_t>(channel)].kernelDriverBound);
        if (bound) {
            std::snprintf(query->driver, sizeof query->driver, "%s",
                          claimed ? "usbfs" : kKernelDriver);
        }
        g_object_unref(value);
        bound ? finish(0, 0) : finish(-1, ENODATA);
        return;
    }
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData *value = Resolve(arg, 0, sizeof(usbdevfs_ioctl));
        const auto *command = reinterpret_cast<const usbdevfs_ioctl *>(value->data);
        const int channel = command->ifno < model_.channels ? command->ifno : -1;
        const int code = command->ioctl_code;
        g_object_unref(value);
        if (channel < 0) {
            finish(-1, EINVAL);
        } else if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
            Channel &state = channels_[static_cast<size_t>(channel)];
            if (!state.kernelDriverBound) {
                finish(-1, ENODATA);
            } else if (refuseDetach_) {
                finish(-1, EBUSY);
            } else {
                state.kernelDriverBound = false;
                Record("detach " + std::to_string(channel));
                finish(0, 0);
            }
        } else if (code == static_cast<int>(USBDEVFS_CONNECT)) {
            Channel &state = channels_[static_cast<size_t>(channel)];
            ForgetClosedHolder(state);
            if (state.claimed) {
                finish(-1, EBUSY); // the kernel binds no driver to a claimed interface
            } else {
                state.kernelDriverBound = true;
                Record("attach " + std::to_string(channel));
                finish(0, 0);
            }
        } else {
            finish(-1, ENOTTY);
        }
        return;
    }
    case USBDEVFS_CLAIMINTERFACE: {
        const int channel = interfaceArgument();
        if (channel < 0) {
            finish(-1, EINVAL);
            return;
        }
        Channel &state = channels_[static_cast<size_t>(channel)];
        ForgetClosedHolder(state);
        if (state.claimed && state.claimedBy == client) {
            finish(0, 0);
            return;
        }
        // Held by the kernel's serial driver or by another program.
        if (state.kernelDriverBound || state.claimed) {
            finish(-1, EBUSY);
            return;
        }
        state.claimed = true;
        state.claimedBy = client;
        g_object_ref(client);
        state.claimedAt = Clock::now();
        state.lastAdvance = state.claimedAt;
        Record("claim " + std::to_string(channel));
        finish(0, 0);
        return;
    }
    case USBDEVFS_RELEASEINTERFACE: {
        const int channel = interfaceArgument();
        if (channel < 0) {
            finish(-1, EINVAL);
            return;
        }
        Channel &state = channels_[static_cast<size_t>(channel)];
        if (!state.claimed || state.claimedBy != client) {
            finish(-1, EINVAL);
            return;
        }
        ReleaseClaim(state);
        Record("release " + std::to_string(channel));
        finish(0, 0);
        return;
    }
    case USBDEVFS_CLEAR_HALT: {
        UMockdevIoctlData *value = Resolve(arg, 0, sizeof(unsigned int));
        if (value == nullptr) {
            finish(-1, EFAULT);
            return;
        }
        const unsigned int endpoint = *reinterpret_cast<unsigned int *>(value->data);
        g_object_unref(value);
        const int channel = ChannelOfEndpoint(static_cast<uint8_t>(endpoint));
        if (channel < 0) {
            finish(-1, EINVAL);
            return;
        }
        Channel &state = channels_[static_cast<size_t>(channel)];
        const bool in = (endpoint & 0x80) != 0;
        (in ? state.inHalted : state.outHalted) = false;
        std::deque<PendingUrb> &queue = in ? state.in : state.out;
        if (!queue.empty()) {
            queue.front().timerFrom = Clock::now();
        }
        Record("clear-halt " + std::to_string(endpoint));
        finish(0, 0);
        return;
    }
    case USBDEVFS_SETCONFIGURATION:
        model_.configured ? finish(0, 0) : finish(-1, EBUSY);
        return;
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        finish(0, 0);
        return;
    case USBDEVFS_SUBMITURB:
        SubmitUrb(client, arg);
        return;
    case USBDEVFS_DISCARDURB:
        DiscardUrb(client, arg);
        return;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        ReapUrb(client, arg);
        return;
    default:
        finish(-1, ENOTTY);
        return;
    }
}

void EmulatedChip::Complete(PendingUrb pending, int status)
{
    UrbOf(pending.urb)->status = status;
    completed_.push_back(pending);
}

void EmulatedChip::SubmitUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    UMockdevIoctlData *urbData = Resolve(arg, 0, sizeof(usbdevfs_urb));
    usbdevfs_urb *urb = UrbOf(urbData);
    UMockdevIoctlData *buffer =
        Resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb->buffer_length));
    const Clock::time_point now = Clock::now();
    // Held for as long as the URB is, so a descriptor closed meanwhile can
    // still be asked whether it is.
    g_object_ref(client);
    PendingUrb pending{urbData, buffer, 0, client, now, now};
    urb->status = 0;
    urb->actual_length = 0;

    if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->buffer_length >= 8) {
        int actual = 0;
        bool hung = false;
        const int error = Control(buffer->data, buffer->data + 8, &actual, &hung);
        urb->actual_length = actual;
        if (hung) {
            hung_.push_back(pending);
        } else {
            Complete(pending, -error);
        }
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && ChannelOfEndpoint(urb->endpoint) >= 0) {
        pending.channel = ChannelOfEndpoint(urb->endpoint);
        Channel &channel = channels_[static_cast<size_t>(pending.channel)];
        const bool in = (urb->endpoint & 0x80) != 0;
        bool &seriesStopped = in ? channel.inSeriesStopped : channel.outSeriesStopped;
        if ((urb->flags & USBDEVFS_URB_BULK_CONTINUATION) == 0) {
            seriesStopped = false;
        } else if (seriesStopped) {
            // The series this URB continues has ended short or failed.
            g_object_unref(client);
            g_object_unref(buffer);
            g_object_unref(urbData);
            umockdev_ioctl_client_complete(client, -1, EREMOTEIO);
            return;
        }
        How how = How::Stall;
        if (FaultFor(in ? Target::BulkIn : Target::BulkOut, 0, 0, &how)) {
            if (unplugged_) {
                Complete(pending, -ENODEV);
                umockdev_ioctl_client_complete(client, 0, 0);
                return;
            }
            // The endpoint's URBs are answered in the order they came: the
            // fault waits for this URB's turn.
            pending.hang = how == How::Hang;
            pending.fault = pending.hang ? 0 : ErrnoOf(how);
            ++faultsAwaitingClient_;
        }
        if (in) {
            channel.in.push_back(pending);
            tally_.mostInFlight = std::max<uint64_t>(tally_.mostInFlight, channel.in.size());
        } else {
            tally_.hostWrote += static_cast<uint64_t>(urb->buffer_length);
            channel.out.push_back(pending);
        }
        Advance();
    } else {
        g_object_unref(client);
        g_object_unref(buffer);
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedChip::DiscardUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    // The argument is the URB's own address in the client.
    const unsigned long address = *reinterpret_cast<unsigned long *>(arg->data);
    auto mine = [&](const PendingUrb &p) {
        return p.client == client && p.urb->client_addr == address;
    };
    auto takeFrom = [&](std::deque<PendingUrb> &queue) {
        auto match = std::find_if(queue.begin(), queue.end(), mine);
        if (match == queue.end()) {
            return false;
        }
        const bool head = match == queue.begin();
        // What a cancelled transfer had already moved stays in its length.
        Complete(*match, -ENOENT);
        queue.erase(match);
        if (head && !queue.empty()) {
            queue.front().timerFrom = Clock::now(); // the next URB's turn starts
        }
        return true;
    };
    bool found = takeFrom(hung_);
    for (Channel &channel : channels_) {
        found = found || takeFrom(channel.in) || takeFrom(channel.out);
    }
    umockdev_ioctl_client_complete(client, found ? 0 : -1, found ? 0 : EINVAL);
}

void EmulatedChip::ReapUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    auto match = std::find_if(completed_.begin(), completed_.end(),
                              [&](const PendingUrb &p) { return p.client == client; });
    if (match == completed_.end()) {
        umockdev_ioctl_client_complete(client, -1, unplugged_ ? ENODEV : EAGAIN);
        return;
    }
    PendingUrb done = *match;
    completed_.erase(match);
    // The argument points at the client's URB pointer: aim it at the URB.
    UMockdevIoctlData *slot = Resolve(arg, 0, sizeof(void *));
    umockdev_ioctl_data_set_ptr(slot, 0, done.urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(slot);
    g_object_unref(done.buffer);
    g_object_unref(done.urb);
    g_object_unref(done.client);
}

} // namespace usb_emulation
