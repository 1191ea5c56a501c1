#include "emulated_chip.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

namespace usb_emulation {

namespace {

const uint16_t kVendorId = 0x0403;
const uint32_t kPacketSize = 512;
const uint32_t kStatusBytes = 2;
const uint32_t kPacketData = kPacketSize - kStatusBytes;
const uint8_t kModemStatus[2] = {0x31, 0x60};
const char *const kKernelDriver = "ftdi_sio";
// How much the host takes after a receive purge before its reading counts
// as under way: start-up is apart, as a board's source starts after it.
const uint64_t kStreamingAfter = 1u << 20;

uint16_t Le16(const uint8_t *bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

void PutLe16(std::vector<uint8_t> *bytes, uint16_t value)
{
    bytes->push_back(static_cast<uint8_t>(value & 0xFF));
    bytes->push_back(static_cast<uint8_t>(value >> 8));
}

std::vector<uint8_t> StringDescriptor(const std::string &text)
{
    std::vector<uint8_t> descriptor = {static_cast<uint8_t>(2 + 2 * text.size()), 0x03};
    for (const char c : text) {
        PutLe16(&descriptor, static_cast<uint8_t>(c));
    }
    return descriptor;
}

std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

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

usbdevfs_urb *UrbOf(UMockdevIoctlData *data)
{
    return reinterpret_cast<usbdevfs_urb *>(data->data);
}

int ErrnoOf(How how)
{
    switch (how) {
    case How::Stall:
        return EPIPE;
    case How::Eproto:
        return EPROTO;
    case How::Overflow:
        return EOVERFLOW;
    default:
        return ENODEV;
    }
}

} // namespace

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
    g_object_unref(handler_);
}

std::vector<uint8_t> EmulatedChip::Descriptors() const
{
    std::vector<uint8_t> bytes = {18, 0x01};
    PutLe16(&bytes, 0x0200);
    bytes.insert(bytes.end(), {0x00, 0x00, 0x00, 64});
    PutLe16(&bytes, kVendorId);
    PutLe16(&bytes, model_.productId);
    PutLe16(&bytes, model_.bcdDevice);
    bytes.insert(bytes.end(), {1, 2, 3, 1});

    const uint16_t total = static_cast<uint16_t>(9 + model_.channels * (9 + 7 + 7));
    bytes.insert(bytes.end(), {9, 0x02});
    PutLe16(&bytes, total);
    bytes.insert(bytes.end(), {static_cast<uint8_t>(model_.channels), 1, 0, 0x80, 50});
    for (int channel = 0; channel < model_.channels; ++channel) {
        bytes.insert(bytes.end(),
                     {9, 0x04, static_cast<uint8_t>(channel), 0, 2, 0xFF, 0xFF, 0xFF, 2});
        bytes.insert(bytes.end(), {7, 0x05, static_cast<uint8_t>(0x81 + 2 * channel), 0x02});
        PutLe16(&bytes, kPacketSize);
        bytes.push_back(0);
        bytes.insert(bytes.end(), {7, 0x05, static_cast<uint8_t>(0x02 + 2 * channel), 0x02});
        PutLe16(&bytes, kPacketSize);
        bytes.push_back(0);
    }
    return bytes;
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

std::vector<uint8_t> EmulatedChip::Written(int channel) const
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

void EmulatedChip::Ioctl(UMockdevIoctlClient *client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> lock(mutex_);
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
        const bool bound =
            channel >= 0 && channels_[static_cast<size_t>(channel)].kernelDriverBound;
        if (bound) {
            std::snprintf(query->driver, sizeof query->driver, "%s", kKernelDriver);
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
            } else if (refuseDetach_ || unplugged_) {
                finish(-1, unplugged_ ? ENODEV : EBUSY);
            } else {
                state.kernelDriverBound = false;
                Record("detach " + std::to_string(channel));
                finish(0, 0);
            }
        } else if (code == static_cast<int>(USBDEVFS_CONNECT)) {
            Channel &state = channels_[static_cast<size_t>(channel)];
            if (unplugged_) {
                finish(-1, ENODEV);
            } else if (state.claimed) {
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
        if (channel < 0 || unplugged_) {
            finish(-1, unplugged_ ? ENODEV : EINVAL);
            return;
        }
        Channel &state = channels_[static_cast<size_t>(channel)];
        if (state.kernelDriverBound) {
            finish(-1, EBUSY);
            return;
        }
        state.claimed = true;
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
        channels_[static_cast<size_t>(channel)].claimed = false;
        Record("release " + std::to_string(channel));
        finish(0, 0);
        return;
    }
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        unplugged_ ? finish(-1, ENODEV) : finish(0, 0);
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
    if (unplugged_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    UMockdevIoctlData *urbData = Resolve(arg, 0, sizeof(usbdevfs_urb));
    usbdevfs_urb *urb = UrbOf(urbData);
    UMockdevIoctlData *buffer =
        Resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb->buffer_length));
    PendingUrb pending{urbData, buffer, 0, client, Clock::now()};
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
        How how = How::Stall;
        if (FaultFor(in ? Target::BulkIn : Target::BulkOut, 0, 0, &how)) {
            how == How::Hang ? hung_.push_back(pending) : Complete(pending, -ErrnoOf(how));
        } else if (in) {
            channel.in.push_back(pending);
            tally_.mostInFlight = std::max<uint64_t>(tally_.mostInFlight, channel.in.size());
        } else {
            tally_.hostWrote += static_cast<uint64_t>(urb->buffer_length);
            channel.out.push_back(pending);
        }
        Advance();
    } else {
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
        // What a cancelled transfer had already moved stays in its length.
        Complete(*match, -ENOENT);
        queue.erase(match);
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
            ++channel.entered;
            channel.receive[(channel.receiveHead + channel.receiveCount) % capacity] =
                channel.scheduled.front();
            channel.scheduled.pop_front();
            ++channel.receiveCount;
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
            ++channel.entered;
            channel.receive[(channel.receiveHead + channel.receiveCount) % capacity] =
                static_cast<uint8_t>(channel.counter++);
            ++channel.receiveCount;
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
    if (!channel.in.empty()) {
        PendingUrb &head = channel.in.front();
        usbdevfs_urb *urb = UrbOf(head.urb);
        if (now - head.timerFrom >= std::chrono::milliseconds(channel.latencyMs)) {
            const uint32_t room = static_cast<uint32_t>(urb->buffer_length - urb->actual_length);
            if (static_cast<uint32_t>(urb->actual_length) % kPacketSize == 0 &&
                room >= kStatusBytes) {
                // A short packet: the status and what data fits.
                uint8_t *out = head.buffer->data + urb->actual_length;
                std::memcpy(out, kModemStatus, kStatusBytes);
                const uint32_t data = TakeReceived(channel, out + kStatusBytes,
                                                   std::min(room - kStatusBytes, kPacketData));
                urb->actual_length += static_cast<int>(kStatusBytes + data);
            }
            Complete(head, 0);
            channel.in.pop_front();
            if (!channel.in.empty()) {
                channel.in.front().timerFrom = now;
            }
        }
    }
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
    while (!channel.in.empty() && channel.receiveCount > 0) {
        PendingUrb &head = channel.in.front();
        usbdevfs_urb *urb = UrbOf(head.urb);
        const uint32_t length = static_cast<uint32_t>(urb->actual_length);
        const uint32_t room = static_cast<uint32_t>(urb->buffer_length) - length;
        const uint32_t inPacket = length % kPacketSize;
        bool done = false;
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
            Complete(head, -EOVERFLOW);
            done = true;
        } else {
            uint8_t *out = head.buffer->data + length;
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
            if (after == static_cast<uint32_t>(urb->buffer_length)) {
                Complete(head, 0);
                done = true;
            }
        }
        moved = true;
        if (done) {
            channel.in.pop_front();
            if (!channel.in.empty()) {
                channel.in.front().timerFrom = now;
            }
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
        if (channel.out.empty() || channel.transmitCount == capacity) {
            return;
        }
        PendingUrb &head = channel.out.front();
        usbdevfs_urb *urb = UrbOf(head.urb);
        const uint32_t left = static_cast<uint32_t>(urb->buffer_length - urb->actual_length);
        const uint32_t taken = std::min(left, capacity - channel.transmitCount);
        const uint8_t *bytes = head.buffer->data + urb->actual_length;
        channel.written.insert(channel.written.end(), bytes, bytes + taken);
        channel.transmitCount += taken;
        urb->actual_length += static_cast<int>(taken);
        if (taken == left) {
            Record("bulk-out " + std::to_string(urb->buffer_length));
            Complete(head, 0);
            channel.out.pop_front();
        } else if (!unlimited) {
            return;
        }
    }
}

int EmulatedChip::Control(const uint8_t *setup, uint8_t *data, int *actualLength, bool *hung)
{
    const uint8_t requestType = setup[0];
    const uint8_t request = setup[1];
    const uint16_t value = Le16(setup + 2);
    const uint16_t index = Le16(setup + 4);
    const uint16_t length = Le16(setup + 6);
    *actualLength = 0;

    if (requestType == 0x80 && request == 0x06) {
        const uint8_t type = static_cast<uint8_t>(value >> 8);
        const uint8_t number = static_cast<uint8_t>(value & 0xFF);
        std::vector<uint8_t> descriptor;
        if (type == 0x03 && number == 0) {
            descriptor = {4, 0x03, 0x09, 0x04};
        } else if (type == 0x03 && number <= 3) {
            const char *names[] = {"", "FTDI", model_.channels > 1 ? "Dual RS232-HS" : "FT232H",
                                   model_.serial.c_str()};
            descriptor = StringDescriptor(names[number]);
        } else if (type == 0x01) {
            const std::vector<uint8_t> all = Descriptors();
            descriptor.assign(all.begin(), all.begin() + 18);
        } else {
            return EPIPE;
        }
        *actualLength = std::min<int>(length, static_cast<int>(descriptor.size()));
        std::copy_n(descriptor.begin(), *actualLength, data);
        return unplugged_ ? ENODEV : 0;
    }
    if (requestType == 0x80 && request == 0x08) {
        data[0] = 1;
        *actualLength = 1;
        return unplugged_ ? ENODEV : 0;
    }
    if ((requestType & 0x60) != 0x40) {
        return EPIPE;
    }

    Record(Hex(requestType, 2) + " " + Hex(request, 2) + " value=" + Hex(value, 4) +
           " index=" + Hex(index, 4));
    requests_.push_back({Microseconds(Clock::now()), requestType, request, value, index});
    How how = How::Stall;
    if (FaultFor(Target::VendorRequest, request, value, &how)) {
        *hung = how == How::Hang;
        return *hung ? 0 : ErrnoOf(how);
    }
    const int channelNumber = ChannelOfIndex(index);
    if (channelNumber < 0) {
        return EPIPE;
    }
    Channel &channel = channels_[static_cast<size_t>(channelNumber)];
    if (channel.deliveredSincePurge >= kStreamingAfter) {
        channel.streamingEnded = true;
    }
    if (requestType == 0x40 && request == 0x00 && value == 2) {
        // The chip-to-host FIFO; bytes the source makes later still come.
        channel.left += channel.receiveCount;
        channel.receiveHead = 0;
        channel.receiveCount = 0;
        // A break at the first byte after the purge has nothing before it.
        while (!channel.breaks.empty() && channel.breaks.front().at <= channel.left) {
            channel.breaks.pop_front();
        }
        channel.counterAtPurge = channel.counter;
        channel.burstLeft = stream_.burst;
        tally_.breaksDelivered = 0;
        tally_.breaksDeliveredCounter8 = 0;
        channel.deliveredSincePurge = 0;
        channel.streamingEnded = false;
    } else if (requestType == 0x40 && request == 0x00 && value == 1) {
        channel.transmitCount = 0;
    } else if (requestType == 0x40 && request == 0x09) {
        channel.latencyMs = static_cast<uint8_t>(value & 0xFF);
    } else if (requestType == 0xC0 && request == 0x0A && length >= 1) {
        data[0] = channel.latencyMs;
        *actualLength = 1;
    } else if (requestType == 0xC0 && length > 0) {
        std::memset(data, 0xFF, length);
        *actualLength = length;
    }
    return 0;
}

} // namespace usb_emulation
