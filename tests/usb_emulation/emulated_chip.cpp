/*
 * Plays an FTDI USB chip behind umockdev's ioctl handler, so that a program using usbdevfs talks
 * to it as to a real device. An ioctl signal enters through one dispatcher, which answers simple
 * requests itself and passes transfers on as URBs. Control and bulk OUT transfers finish at
 * submission, while a bulk IN waits until a reap finds data, a passed latency time or an unplug.
 * Finished URBs stay queued until their client reaps them. One mutex guards the state shared by
 * the test's calls and the handler, and once the chip is unplugged it stays so.
 */
#include "emulated_chip.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

namespace usb_emulation {

namespace {

// The vendor id also goes into the device descriptor, and the packet size both into the endpoint
// descriptors and into the cutting of IN data, so the packets a host sees agree with what was
// announced.
const uint16_t kVendorId = 0x0403;
const uint16_t kPacketSize = 512;
const uint8_t kModemStatus[2] = {0x31, 0x60};
const char *const kKernelDriver = "ftdi_sio";

// USB fields are little-endian: the bytes 0x34, 0x12 give 0x1234.
uint16_t Le16(const uint8_t *bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

void PutLe16(std::vector<uint8_t> *bytes, uint16_t value)
{
    bytes->push_back(static_cast<uint8_t>(value & 0xFF));
    bytes->push_back(static_cast<uint8_t>(value >> 8));
}

// A USB string descriptor holds its own length, the type 0x03, then UTF-16 text. Each char becomes
// one 16-bit unit, so this suits ASCII: "FTDI" gives 2 + 2 * 4 = 10 bytes.
std::vector<uint8_t> StringDescriptor(const std::string &text)
{
    std::vector<uint8_t> descriptor = {static_cast<uint8_t>(2 + 2 * text.size()), 0x03};
    for (const char c : text) {
        PutLe16(&descriptor, static_cast<uint8_t>(c));
    }
    return descriptor;
}

// Pads with zeros to the given number of digits, so Hex(9, 2) gives "0x09" and event texts have a
// fixed shape that can be compared.
std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

// Resolves the ioctl argument as a pointer to size bytes of the client's.
UMockdevIoctlData *Resolve(UMockdevIoctlData *data, size_t offset, size_t size)
{
    // A failure is reported as a null result and its message is dropped. A non-null result carries
    // a reference that the caller must give back with g_object_unref or hand to a queue.
    GError *error = nullptr;
    UMockdevIoctlData *resolved = umockdev_ioctl_data_resolve(data, offset, size, &error);
    if (error != nullptr) {
        g_error_free(error);
    }
    return resolved;
}

} // namespace

// The second number is the release number in the device descriptor, by which host drivers tell the
// members of the chip family apart.
ChipModel SingleChannelChip(const std::string &serial) { return {0x6014, 0x0900, 1, serial}; }

ChipModel DualChannelChip(const std::string &serial) { return {0x6010, 0x0700, 2, serial}; }

// The channel count is read from model_, not from the moved-from parameter, which works because
// model_ is declared, and so initialised, before channels_.
EmulatedChip::EmulatedChip(ChipModel model)
    : model_(std::move(model)), handler_(umockdev_ioctl_base_new()),
      channels_(static_cast<size_t>(model_.channels))
{
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(OnVanished), this);
}

// The signals are disconnected first, so that the handler, which others may still hold a reference
// to, cannot call into a destroyed object. Then the queued URBs give up their references.
EmulatedChip::~EmulatedChip()
{
    g_signal_handlers_disconnect_by_data(handler_, this);
    auto any = [](const PendingUrb &) { return true; };
    Release(pendingIn_, any);
    Release(completed_, any);
    g_object_unref(handler_);
}

// Builds the 18-byte device descriptor followed by the configuration descriptor with its
// interfaces and endpoints, in the order in which a USB descriptor blob is laid out. Control
// relies on the device part being exactly the first 18 bytes.
std::vector<uint8_t> EmulatedChip::Descriptors() const
{
    std::vector<uint8_t> bytes = {18, 0x01};
    PutLe16(&bytes, 0x0200);
    bytes.insert(bytes.end(), {0x00, 0x00, 0x00, 64});
    PutLe16(&bytes, kVendorId);
    PutLe16(&bytes, model_.productId);
    PutLe16(&bytes, model_.bcdDevice);
    // String indexes 1, 2 and 3 are the manufacturer, product and serial that Control answers
    // under the same numbers; the last byte is the count of configurations.
    bytes.insert(bytes.end(), {1, 2, 3, 1});

    // The total covers the configuration header and, per channel, one interface and two endpoint
    // descriptors: 9 + 23 = 32 bytes for one channel, 55 for two. It must change along with the
    // loop below.
    const uint16_t total = static_cast<uint16_t>(9 + model_.channels * (9 + 7 + 7));
    bytes.insert(bytes.end(), {9, 0x02});
    PutLe16(&bytes, total);
    bytes.insert(bytes.end(), {static_cast<uint8_t>(model_.channels), 1, 0, 0x80, 50});
    for (int channel = 0; channel < model_.channels; ++channel) {
        bytes.insert(bytes.end(),
                     {9, 0x04, static_cast<uint8_t>(channel), 0, 2, 0xFF, 0xFF, 0xFF, 2});
        // Channel 0 gets the endpoints 0x81 (IN) and 0x02 (OUT), channel 1 gets 0x83 and 0x04.
        // ChannelOfEndpoint inverts this numbering, so the two must change together.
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
    faults_.push_back(rule);
}

// There is a single unplug rule, so a second call replaces the first. Calls are counted from 1,
// hence an nth of 0 never matches.
void EmulatedChip::UnplugOn(uint8_t request, uint32_t nth)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hasUnplugRule_ = true;
    unplugRequest_ = request;
    unplugNth_ = nth;
}

void EmulatedChip::RefuseDetach()
{
    std::lock_guard<std::mutex> lock(mutex_);
    refuseDetach_ = true;
}

void EmulatedChip::ScheduleReceive(int channel, uint32_t millisecondsAfterClaim,
                                   std::vector<uint8_t> bytes)
{
    // The bytes wait in the schedule until the channel is claimed and the delay has run out;
    // PromotePendingIn then moves them to the receive queue. A channel number out of range throws
    // std::out_of_range.
    std::lock_guard<std::mutex> lock(mutex_);
    channels_.at(static_cast<size_t>(channel))
        .schedule.push_back({millisecondsAfterClaim, std::move(bytes)});
}

std::vector<WireEvent> EmulatedChip::Events() const
{
    // Returns a copy made under the lock, so a test can look at the events while the handler is
    // still adding to them.
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<uint8_t> EmulatedChip::Written(int channel) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_.at(static_cast<size_t>(channel)).written;
}

gboolean EmulatedChip::OnIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    // Returning TRUE tells umockdev that the ioctl is handled here, which obliges Ioctl to
    // complete the client on each of its paths.
    static_cast<EmulatedChip *>(self)->Ioctl(client);
    return TRUE;
}

// Works in two passes, first dropping the references, then erasing the entries. PendingUrb holds
// raw pointers, so erasing alone would leak them, and owned must give the same answer for an entry
// both times. Apart from the destructor, the caller holds the mutex.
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
    Release(chip->pendingIn_, ownedBy);
    Release(chip->completed_, ownedBy);
}

// Expects the mutex to be held, as do the other private helpers that touch shared state; the mutex
// is not recursive, so locking it here again would deadlock.
void EmulatedChip::Record(const std::string &text)
{
    const auto elapsed = std::chrono::steady_clock::now() - attachedAt_;
    events_.push_back({static_cast<uint64_t>(
                           std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()),
                       text});
}

// Counts the call and returns the errno it must fail with, or 0. The count advances before any
// rule is looked at, so failed calls count too. Vendor requests are counted separately per request
// code, bulk transfers per direction over both channels together.
int EmulatedChip::FaultFor(Target target, uint8_t request)
{
    uint32_t call = 0;
    switch (target) {
    case Target::VendorRequest:
        call = ++vendorCalls_[request];
        break;
    case Target::BulkIn:
        call = ++bulkInCalls_;
        break;
    case Target::BulkOut:
        call = ++bulkOutCalls_;
        break;
    }
    // After UnplugOn(0x09, 2), the first request 0x09 passes and the second sets unplugged_. That
    // same call already fails with ENODEV, because the flag is tested right after.
    if (target == Target::VendorRequest && hasUnplugRule_ && request == unplugRequest_ &&
        call == unplugNth_) {
        unplugged_ = true;
    }
    if (unplugged_) {
        return ENODEV;
    }
    // The first matching rule in the order of AddFault wins. The request code matters only for
    // vendor requests.
    for (const FaultRule &rule : faults_) {
        if (rule.target == target && rule.nth == call &&
            (target != Target::VendorRequest || rule.request == request)) {
            return rule.error;
        }
    }
    return 0;
}

// The low byte of the index names the port from 1, and 0 also means the first: 0 and 1 give
// channel 0, 2 gives channel 1. On a single-channel chip 2 gives -1, which Control answers with a
// stall.
int EmulatedChip::ChannelOfIndex(uint16_t index) const
{
    const int port = index & 0xFF;
    const int channel = port == 0 ? 0 : port - 1;
    return channel < model_.channels ? channel : -1;
}

int EmulatedChip::ChannelOfEndpoint(uint8_t endpoint) const
{
    // Without the direction bit, endpoints 1 and 2 map to channel 0, and 3 and 4 to channel 1:
    // 0x83 gives (3 - 1) / 2 = 1 and 0x04 gives (4 - 1) / 2 = 1.
    const int channel = ((endpoint & 0x7F) - 1) / 2;
    return channel < model_.channels ? channel : -1;
}

// Holds the mutex for the whole request, so the helpers called from here see a consistent state.
// Each path completes the client exactly once, either through finish or inside the URB method it
// delegates to.
void EmulatedChip::Ioctl(UMockdevIoctlClient *client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> lock(mutex_);

    auto finish = [client](long result, int error) {
        umockdev_ioctl_client_complete(client, result, error);
    };
    auto interfaceArgument = [&]() -> int {
        UMockdevIoctlData *value = Resolve(arg, 0, sizeof(unsigned int));
        if (value == nullptr) {
            return -1;
        }
        // A huge unsigned number turns negative here, so callers test for below zero rather than
        // for -1 alone.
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
        // ENODATA is how usbdevfs says that no driver is bound; an interface the chip does not
        // have gets the same answer.
        bound ? finish(0, 0) : finish(-1, ENODATA);
        return;
    }
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData *value = Resolve(arg, 0, sizeof(usbdevfs_ioctl));
        const auto *command = reinterpret_cast<const usbdevfs_ioctl *>(value->data);
        // The fields are copied out before the unref below, since command points into the resolved
        // data. A negative ifno passes this test unchanged and is caught by the check for below
        // zero.
        const int channel = command->ifno < model_.channels ? command->ifno : -1;
        const int code = command->ioctl_code;
        g_object_unref(value);
        if (channel < 0) {
            finish(-1, EINVAL);
        } else if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
            Channel &state = channels_[static_cast<size_t>(channel)];
            // This test comes first, so a driver that is already detached gives ENODATA even when
            // detaching is refused or the chip is unplugged.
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
            channels_[static_cast<size_t>(channel)].kernelDriverBound = true;
            Record("attach " + std::to_string(channel));
            finish(0, 0);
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
        // The kernel driver must be detached before a claim can succeed, as on a real system.
        if (state.kernelDriverBound) {
            finish(-1, EBUSY);
            return;
        }
        state.claimed = true;
        // Starts the clock for ScheduleReceive: arrivals are measured from the latest claim, so
        // claiming again restarts the delay of those still waiting.
        state.claimedAt = std::chrono::steady_clock::now();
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
        // Scheduled bytes stop arriving while the channel is unclaimed, but those already received
        // stay in its queue.
        channels_[static_cast<size_t>(channel)].claimed = false;
        Record("release " + std::to_string(channel));
        finish(0, 0);
        return;
    }
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        // These requests change nothing in the model; they succeed as long as the chip is plugged
        // in.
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

// Takes references to the client's URB and its buffer and passes them to pendingIn_ or completed_.
// From then on the queue owns them, until ReapUrb or Release lets go.
void EmulatedChip::SubmitUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    if (unplugged_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    UMockdevIoctlData *urbData = Resolve(arg, 0, sizeof(usbdevfs_urb));
    auto *urb = reinterpret_cast<usbdevfs_urb *>(urbData->data);
    // The buffer is reached through the pointer field inside the URB, so the URB has to be
    // resolved first to learn the buffer's length.
    UMockdevIoctlData *buffer =
        Resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb->buffer_length));
    PendingUrb pending{urbData, buffer, 0, std::chrono::steady_clock::now(), client};
    urb->status = 0;
    urb->actual_length = 0;

    if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->buffer_length >= 8) {
        int actual = 0;
        // A control buffer starts with the 8-byte setup packet and the data follows it;
        // actual_length counts the data alone. Control returns a positive errno, while a URB
        // status is negative, hence the minus.
        urb->status = -Control(buffer->data, buffer->data + 8, &actual);
        urb->actual_length = actual;
        completed_.push_back(pending);
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && ChannelOfEndpoint(urb->endpoint) >= 0) {
        pending.channel = ChannelOfEndpoint(urb->endpoint);
        if ((urb->endpoint & 0x80) != 0) {
            // A faulted IN transfer skips the wait and is ready for the next reap with its error.
            const int fault = FaultFor(Target::BulkIn, 0);
            if (fault != 0) {
                urb->status = -fault;
                completed_.push_back(pending);
            } else {
                pendingIn_.push_back(pending);
            }
        } else {
            const int fault = FaultFor(Target::BulkOut, 0);
            if (fault != 0) {
                urb->status = -fault;
            } else {
                Channel &state = channels_[static_cast<size_t>(pending.channel)];
                const uint8_t *bytes = buffer->data;
                state.written.insert(state.written.end(), bytes, bytes + urb->buffer_length);
                // An OUT transfer is accepted whole and at once, so a write is never short; on a
                // fault no byte is kept and actual_length stays 0.
                urb->actual_length = urb->buffer_length;
                Record("bulk-out " + std::to_string(urb->buffer_length));
            }
            completed_.push_back(pending);
        }
    } else {
        // No queue has taken the references on this path, so they are given back here.
        g_object_unref(buffer);
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    // The submission succeeds even when the transfer has failed. As with the kernel, the client
    // learns of the transfer's error from the URB's status when it reaps it.
    umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedChip::DiscardUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    // The argument is the URB's own address in the client.
    const unsigned long address = *reinterpret_cast<unsigned long *>(arg->data);
    // Only waiting IN transfers can be discarded. One that has already completed gives EINVAL, and
    // its client still has to reap it.
    auto match = std::find_if(pendingIn_.begin(), pendingIn_.end(), [&](const PendingUrb &p) {
        return p.client == client && p.urb->client_addr == address;
    });
    if (match == pendingIn_.end()) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    // A discarded URB is not dropped: it moves to completed_ with ENOENT, so the client gets it
    // back through a reap. It is copied before the erase, which invalidates match.
    reinterpret_cast<usbdevfs_urb *>(match->urb->data)->status = -ENOENT;
    completed_.push_back(*match);
    pendingIn_.erase(match);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedChip::ReapUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    // There is no timer, so waiting IN transfers make progress only here, when a client asks for
    // results.
    PromotePendingIn();
    auto match = std::find_if(completed_.begin(), completed_.end(),
                              [&](const PendingUrb &p) { return p.client == client; });
    if (match == completed_.end()) {
        // ENODEV comes only once this client has nothing left to reap, so transfers finished
        // before the unplug are still delivered. Otherwise EAGAIN asks the client to try again,
        // without blocking the handler.
        umockdev_ioctl_client_complete(client, -1, unplugged_ ? ENODEV : EAGAIN);
        return;
    }
    PendingUrb done = *match;
    completed_.erase(match);
    // The argument points at the client's URB pointer: aim it at the URB.
    UMockdevIoctlData *slot = Resolve(arg, 0, sizeof(void *));
    // The pointer must be set before the completion, which ends the client's ioctl. The queue's
    // references are dropped only afterwards.
    umockdev_ioctl_data_set_ptr(slot, 0, done.urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(slot);
    g_object_unref(done.buffer);
    g_object_unref(done.urb);
}

// First moves scheduled bytes that are due into the receive queues, then completes the IN
// transfers that can finish. This order lets bytes that have just fallen due go out in the same
// reap.
void EmulatedChip::PromotePendingIn()
{
    const auto now = std::chrono::steady_clock::now();
    for (Channel &channel : channels_) {
        if (!channel.claimed) {
            continue;
        }
        const auto sinceClaim =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - channel.claimedAt).count();
        auto due = channel.schedule.begin();
        while (due != channel.schedule.end()) {
            // Due entries are appended in the order they were scheduled, not by time: with entries
            // for 50 ms and then 20 ms and a first reap at 60 ms, the 50 ms bytes come first.
            if (static_cast<long long>(due->millisecondsAfterClaim) <= sinceClaim) {
                channel.receive.insert(channel.receive.end(), due->bytes.begin(), due->bytes.end());
                due = channel.schedule.erase(due);
            } else {
                ++due;
            }
        }
    }
    auto pending = pendingIn_.begin();
    while (pending != pendingIn_.end()) {
        Channel &channel = channels_[static_cast<size_t>(pending->channel)];
        auto *urb = reinterpret_cast<usbdevfs_urb *>(pending->urb->data);
        // An idle read ends after the latency time. With 16 ms and no data, a reap at 10 ms leaves
        // the URB waiting, and one at 16 ms or later completes it with just the two status bytes.
        const bool latencyPassed =
            now - pending->submitted >= std::chrono::milliseconds(channel.latencyMs);
        if (unplugged_) {
            urb->status = -ENODEV;
        } else if (!channel.receive.empty() || latencyPassed) {
            // Transfers are served in the order of submission, so an earlier one drains the
            // channel first and a later one on that channel may find it empty and go on waiting.
            FillInPackets(*pending);
        } else {
            ++pending;
            continue;
        }
        completed_.push_back(*pending);
        pending = pendingIn_.erase(pending);
    }
}

// Cuts the received bytes into packets of up to 512 bytes, two of status and 510 of data. With 600
// bytes waiting and a 1024-byte buffer, the packets are 2 + 510 and 2 + 90 bytes and actual_length
// is 604. Bytes that do not fit stay queued for the next transfer.
void EmulatedChip::FillInPackets(PendingUrb &pending)
{
    Channel &channel = channels_[static_cast<size_t>(pending.channel)];
    auto *urb = reinterpret_cast<usbdevfs_urb *>(pending.urb->data);
    uint8_t *out = pending.buffer->data;
    int length = 0;
    // Every packet, even one without data, starts with the modem status.
    do {
        const int room = std::min<int>(kPacketSize, urb->buffer_length - length);
        // Ends the loop when the buffer is full, and keeps the status bytes from being written
        // past its end.
        if (room < 2) {
            break;
        }
        std::memcpy(out + length, kModemStatus, 2);
        const int data = std::min<int>(room - 2, static_cast<int>(channel.receive.size()));
        std::copy_n(channel.receive.begin(), data, out + length + 2);
        channel.receive.erase(channel.receive.begin(), channel.receive.begin() + data);
        length += 2 + data;
        if (room < kPacketSize) {
            break;
        }
    } while (!channel.receive.empty());
    urb->actual_length = length;
    urb->status = 0;
}

// Answers one control request, returning 0 or a positive errno. Standard requests are served first
// and are neither recorded nor counted for faults; only vendor requests reach the second half.
int EmulatedChip::Control(const uint8_t *setup, uint8_t *data, int *actualLength)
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
            // String 0 is the list of languages, here the single entry 0x0409, US English.
            descriptor = {4, 0x03, 0x09, 0x04};
        } else if (type == 0x03 && number <= 3) {
            const char *names[] = {"", "FTDI", model_.channels > 1 ? "Dual RS232-HS" : "FT232H",
                                   model_.serial.c_str()};
            descriptor = StringDescriptor(names[number]);
        } else if (type == 0x01) {
            const std::vector<uint8_t> all = Descriptors();
            descriptor.assign(all.begin(), all.begin() + 18);
        } else {
            // EPIPE stands for a stall, the way a USB device rejects a request it does not
            // support.
            return EPIPE;
        }
        *actualLength = std::min<int>(length, static_cast<int>(descriptor.size()));
        // The host may ask for less than the whole: a length of 8 gets the first 8 of the device
        // descriptor's 18 bytes.
        std::copy_n(descriptor.begin(), *actualLength, data);
        return unplugged_ ? ENODEV : 0;
    }
    if (requestType == 0x80 && request == 0x08) {
        // The active configuration is 1, the value given in the configuration descriptor.
        data[0] = 1;
        *actualLength = 1;
        return unplugged_ ? ENODEV : 0;
    }
    // Bits 5 and 6 of the request type tell standard, class and vendor requests apart; 0x40 is
    // vendor, in either direction.
    if ((requestType & 0x60) != 0x40) {
        return EPIPE;
    }

    // Recorded before the fault check, so a request that is made to fail still shows up in Events.
    Record(Hex(requestType, 2) + " " + Hex(request, 2) + " value=" + Hex(value, 4) +
           " index=" + Hex(index, 4));
    const int fault = FaultFor(Target::VendorRequest, request);
    if (fault != 0) {
        return fault;
    }
    const int channelNumber = ChannelOfIndex(index);
    if (channelNumber < 0) {
        return EPIPE;
    }
    Channel &channel = channels_[static_cast<size_t>(channelNumber)];
    if (requestType == 0x40 && request == 0x00 && value == 2) {
        channel.receive.clear(); // the chip-to-host FIFO
    } else if (requestType == 0x40 && request == 0x09) {
        // Takes effect for transfers already waiting too, because PromotePendingIn reads the
        // latency at each reap.
        channel.latencyMs = static_cast<uint8_t>(value & 0xFF);
    } else if (requestType == 0xC0 && request == 0x0A && length >= 1) {
        data[0] = channel.latencyMs;
        *actualLength = 1;
    } else if (requestType == 0xC0 && length > 0) {
        // Any other vendor read is filled with 0xFF to the length asked for; vendor writes not
        // handled above succeed without effect.
        std::memset(data, 0xFF, length);
        *actualLength = length;
    }
    return 0;
}

} // namespace usb_emulation
