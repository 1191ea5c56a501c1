// The usbdevfs side of the emulated chip: the ioctls libusb sends other
// than the URBs (claims, kernel drivers, halts), the fault rules, and an
// unplug.
#include "emulated_chip.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include "wire.h"

namespace fifo_emulator {

namespace {

const char *const kKernelDriver = "ftdi_sio";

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
    : model_(std::move(model)), stream_(stream)
{
    for (int index = 0; index < model_.channels; ++index) {
        channels_.emplace_back(model_.fifoBytes);
    }
}

EmulatedChip::~EmulatedChip() = default;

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

void EmulatedChip::SetScatterGather(bool offered)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scatterGather_ = offered;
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
    return channels_.at(static_cast<size_t>(channel)).sink.written;
}

Tally EmulatedChip::Totals() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tally_;
}

uint64_t EmulatedChip::SourceCountAtReceivePurge(int channel) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_.at(static_cast<size_t>(channel)).source.counterAtPurge;
}

bool EmulatedChip::KernelDriverBound(int channel) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_.at(static_cast<size_t>(channel)).kernelDriverBound;
}

template <typename Queue, typename Owned> void EmulatedChip::Release(Queue &queue, Owned owned)
{
    queue.erase(std::remove_if(queue.begin(), queue.end(), owned), queue.end());
}

void EmulatedChip::Closed(const Opener *client)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto ownedBy = [client](const PendingUrb &pending) { return pending.client.get() == client; };
    for (Channel &channel : channels_) {
        Release(channel.in.urbs, ownedBy);
        Release(channel.out.urbs, ownedBy);
    }
    Release(hung_, ownedBy);
    Release(completed_, ownedBy);
    for (Channel &channel : channels_) {
        if (channel.claimedBy.get() == client) {
            ReleaseClaim(channel);
        }
    }
}

bool EmulatedChip::HasCompleted(const Opener *client) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(completed_.begin(), completed_.end(), [client](const PendingUrb &pending) {
        return pending.client.get() == client;
    });
}

bool EmulatedChip::Unplugged() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return unplugged_;
}

void EmulatedChip::ReleaseClaim(Channel &channel)
{
    channel.claimed = false;
    channel.claimedBy.reset();
}

void EmulatedChip::ForgetClosedHolder(Channel &channel)
{
    if (!channel.claimed || channel.claimedBy->Open()) {
        return;
    }
    // The kernel releases a claim, and kills the URBs, of a descriptor
    // when it is closed; a transport that learns of the close late has it
    // learnt here, when the claim is next in the way.
    const Opener *gone = channel.claimedBy.get();
    auto ownedBy = [gone](const PendingUrb &pending) { return pending.client.get() == gone; };
    Release(channel.in.urbs, ownedBy);
    Release(channel.out.urbs, ownedBy);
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
        while (!channel.in.urbs.empty()) {
            Complete(std::move(channel.in.urbs.front()), -ENODEV);
            channel.in.urbs.pop_front();
        }
        while (!channel.out.urbs.empty()) {
            Complete(std::move(channel.out.urbs.front()), -ENODEV);
            channel.out.urbs.pop_front();
        }
    }
    while (!hung_.empty()) {
        Complete(std::move(hung_.front()), -ENODEV);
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

int EmulatedChip::Ioctl(UsbfsCall &call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int error = Answer(call);
    due_ = NextDue(Clock::now());
    return error;
}

EmulatedChip::Clock::time_point EmulatedChip::Due() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return due_;
}

int EmulatedChip::Answer(UsbfsCall &call)
{
    const unsigned long request = call.Request();
    if (request != USBDEVFS_SUBMITURB) {
        NoteClientMovedOn(call.Caller().get());
    }
    Advance();
    // A device that is gone answers nothing but the reaping of what it
    // completed, as the kernel's usbfs does.
    if (unplugged_ && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) {
        return ENODEV;
    }
    switch (request) {
    case USBDEVFS_SUBMITURB:
        return SubmitUrb(call);
    case USBDEVFS_DISCARDURB:
        return DiscardUrb(call);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        return ReapUrb(call);
    case USBDEVFS_GET_CAPABILITIES:
        return Capabilities(call);
    case USBDEVFS_GETDRIVER:
        return GetDriver(call);
    case USBDEVFS_IOCTL:
        return DriverIoctl(call);
    case USBDEVFS_CLAIMINTERFACE:
        return Claim(call);
    case USBDEVFS_RELEASEINTERFACE:
        return ReleaseInterface(call);
    case USBDEVFS_CLEAR_HALT:
        return ClearHalt(call);
    case USBDEVFS_SETCONFIGURATION:
        return model_.configured ? 0 : EBUSY;
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        return 0;
    default:
        return ENOTTY;
    }
}

int EmulatedChip::InterfaceArgument(UsbfsCall &call) const
{
    const void *value = call.Pointed(sizeof(unsigned int));
    if (value == nullptr) {
        return -1;
    }
    const unsigned int number = *static_cast<const unsigned int *>(value);
    return number < static_cast<unsigned int>(model_.channels) ? static_cast<int>(number) : -1;
}

int EmulatedChip::Capabilities(UsbfsCall &call)
{
    void *value = call.Pointed(sizeof(uint32_t));
    if (value == nullptr) {
        return EFAULT;
    }
    // Completed URBs can still be reaped once the device is gone, as on
    // every kernel since 4.6.
    *static_cast<uint32_t *>(value) = USBDEVFS_CAP_BULK_CONTINUATION |
                                      USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                      USBDEVFS_CAP_REAP_AFTER_DISCONNECT |
                                      (scatterGather_ ? USBDEVFS_CAP_BULK_SCATTER_GATHER : 0u);
    return 0;
}

int EmulatedChip::GetDriver(UsbfsCall &call)
{
    auto *query = static_cast<usbdevfs_getdriver *>(call.Pointed(sizeof(usbdevfs_getdriver)));
    if (query == nullptr) {
        return EFAULT;
    }
    if (query->interface >= static_cast<unsigned>(model_.channels)) {
        return ENODATA;
    }
    Channel &channel = channels_[query->interface];
    ForgetClosedHolder(channel);
    // An interface a program has claimed is bound to usbfs itself.
    if (!channel.claimed && !channel.kernelDriverBound) {
        return ENODATA;
    }
    std::snprintf(query->driver, sizeof query->driver, "%s",
                  channel.claimed ? "usbfs" : kKernelDriver);
    return 0;
}

int EmulatedChip::DriverIoctl(UsbfsCall &call)
{
    const auto *command = static_cast<const usbdevfs_ioctl *>(call.Pointed(sizeof(usbdevfs_ioctl)));
    if (command == nullptr) {
        return EFAULT;
    }
    if (command->ifno < 0 || command->ifno >= model_.channels) {
        return EINVAL;
    }
    const int number = command->ifno;
    Channel &channel = channels_[static_cast<size_t>(number)];
    if (command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        if (!channel.kernelDriverBound) {
            return ENODATA;
        }
        if (refuseDetach_) {
            return EBUSY;
        }
        channel.kernelDriverBound = false;
        Record("detach " + std::to_string(number));
        return 0;
    }
    if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
        ForgetClosedHolder(channel);
        if (channel.claimed) {
            return EBUSY; // the kernel binds no driver to a claimed interface
        }
        channel.kernelDriverBound = true;
        Record("attach " + std::to_string(number));
        return 0;
    }
    return ENOTTY;
}

int EmulatedChip::Claim(UsbfsCall &call)
{
    const int number = InterfaceArgument(call);
    if (number < 0) {
        return EINVAL;
    }
    Channel &channel = channels_[static_cast<size_t>(number)];
    ForgetClosedHolder(channel);
    if (channel.claimed && channel.claimedBy == call.Caller()) {
        return 0;
    }
    // Held by the kernel's serial driver or by another program.
    if (channel.kernelDriverBound || channel.claimed) {
        return EBUSY;
    }
    channel.claimed = true;
    channel.claimedBy = call.Caller();
    channel.claimedAt = Clock::now();
    channel.lastAdvance = channel.claimedAt;
    Record("claim " + std::to_string(number));
    return 0;
}

int EmulatedChip::ReleaseInterface(UsbfsCall &call)
{
    const int number = InterfaceArgument(call);
    if (number < 0) {
        return EINVAL;
    }
    Channel &channel = channels_[static_cast<size_t>(number)];
    if (!channel.claimed || channel.claimedBy != call.Caller()) {
        return EINVAL;
    }
    ReleaseClaim(channel);
    Record("release " + std::to_string(number));
    return 0;
}

int EmulatedChip::ClearHalt(UsbfsCall &call)
{
    const void *value = call.Pointed(sizeof(unsigned int));
    if (value == nullptr) {
        return EFAULT;
    }
    const unsigned int endpoint = *static_cast<const unsigned int *>(value);
    const int number = ChannelOfEndpoint(static_cast<uint8_t>(endpoint));
    if (number < 0) {
        return EINVAL;
    }
    Channel &channel = channels_[static_cast<size_t>(number)];
    const bool in = (endpoint & 0x80) != 0;
    (in ? channel.in.halted : channel.out.halted) = false;
    std::deque<PendingUrb> &queue = in ? channel.in.urbs : channel.out.urbs;
    if (!queue.empty()) {
        queue.front().timerFrom = Clock::now();
    }
    Record("clear-halt " + std::to_string(endpoint));
    return 0;
}

} // namespace fifo_emulator
