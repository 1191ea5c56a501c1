/*
 * Answers usbfs ioctls as the kernel would with an FTDI chip attached, with faults and an unplug
 * on request. Ioctl locks mutex_ and calls Answer, which advances the chip to the present and
 * dispatches; a submitted URB either goes to outcomes_ at once or waits in its channel's FifoSide.
 * The chip's state moves on only when it is called: Ioctl and Run advance it and store in due_
 * when it next has something to do. Helpers such as Answer, Advance and ShowBindings rely on their
 * caller holding mutex_. Calls return positive errno values, while an URB's status carries them
 * negated.
 */
#include "emulated_chip.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include "wire.h"

namespace fifo_emulator {

namespace {

const char *const kKernelDriver = "ftdi_sio";
const char *const kUsbfs = "usbfs";

using fifo_locking::MutexLock;

} // namespace

// claims_ and control_ read model_ because the parameter has been moved from; members are
// initialised in the order of their declaration, so model_ has to be declared before both.
// control_ is handed fifos_ while it is empty, and the loop then adds one FifoSide per channel.
EmulatedChip::EmulatedChip(ChipModel model, Stream stream)
    : model_(std::move(model)), stream_(stream), bus_(stream.bus),
      claims_(static_cast<size_t>(model_.channels)), control_(model_, stream_, fifos_)
{
    fifos_.reserve(static_cast<size_t>(model_.channels));
    for (int index = 0; index < model_.channels; ++index) {
        fifos_.emplace_back(stream_, model_.fifoBytes, tally_, log_, bus_, outcomes_);
    }
    // The drivers bound at the start count as shown already, so ShowBindings reports only changes
    // from them.
    MutexLock lock(&mutex_);
    for (const Claim &claim : claims_) {
        shownDrivers_.push_back(DriverOf(claim));
    }
}

EmulatedChip::~EmulatedChip() = default;

void EmulatedChip::AddFault(FaultRule rule)
{
    MutexLock lock(&mutex_);
    faults_.Add(rule);
}

void EmulatedChip::OnUnplug(std::function<void()> listener)
{
    MutexLock lock(&mutex_);
    onUnplug_ = std::move(listener);
}

void EmulatedChip::OnBinding(
    std::function<void(size_t interface, const std::string &driver)> listener)
{
    MutexLock lock(&mutex_);
    onBinding_ = std::move(listener);
}

std::string EmulatedChip::DriverOf(const Claim &claim)
{
    return claim.claimed ? kUsbfs : claim.kernelDriverBound ? kKernelDriver : "";
}

// Compares with what was last shown, so only the state at the end of a call is reported: an
// interface that passes from a closed program to a new one within one ioctl stays usbfs, and the
// listener hears nothing. The listener runs with mutex_ held and must not wait for a thread that
// is calling into this chip.
void EmulatedChip::ShowBindings()
{
    if (unplugged_) {
        return;
    }
    for (size_t interface = 0; interface < claims_.size(); ++interface) {
        const std::string driver = DriverOf(claims_[interface]);
        if (driver != shownDrivers_[interface]) {
            shownDrivers_[interface] = driver;
            if (onBinding_) {
                onBinding_(interface, driver);
            }
        }
    }
}

// The new chip takes over the EEPROM as it stands now, the stream settings, the fault rules and
// the detach and scatter-gather switches. Claims, queued URBs, log and totals start anew. The two
// listeners are not carried over, so they have to be registered again.
std::unique_ptr<EmulatedChip> EmulatedChip::PoweredUpAgain() const
{
    MutexLock lock(&mutex_);
    ChipModel model = model_;
    model.eeprom = control_.Eeprom();
    auto chip = std::make_unique<EmulatedChip>(std::move(model), stream_);
    MutexLock again(&chip->mutex_);
    chip->faults_ = faults_;
    chip->refuseDetach_ = refuseDetach_;
    chip->scatterGather_ = scatterGather_;
    return chip;
}

void EmulatedChip::RefuseDetach()
{
    MutexLock lock(&mutex_);
    refuseDetach_ = true;
}

void EmulatedChip::ScheduleReceive(int channel, uint32_t millisecondsAfterClaim,
                                   std::vector<uint8_t> bytes)
{
    MutexLock lock(&mutex_);
    // at() throws for a channel the model does not have; a negative one becomes a huge index and
    // throws too.
    fifos_.at(static_cast<size_t>(channel))
        .ScheduleReceive(millisecondsAfterClaim, std::move(bytes));
}

void EmulatedChip::SetScatterGather(bool offered)
{
    MutexLock lock(&mutex_);
    scatterGather_ = offered;
}

void EmulatedChip::SetSinkRate(uint64_t bytesPerSecond)
{
    MutexLock lock(&mutex_);
    stream_.sinkRate = bytesPerSecond;
}

EmulatedChip::Clock::time_point EmulatedChip::AttachedAt() const
{
    MutexLock lock(&mutex_);
    return log_.AttachedAt();
}

std::vector<WireEvent> EmulatedChip::Events() const
{
    MutexLock lock(&mutex_);
    return log_.Events();
}

std::vector<VendorRequest> EmulatedChip::VendorRequests() const
{
    MutexLock lock(&mutex_);
    return log_.Requests();
}

WrittenBytes EmulatedChip::Written(int channel) const
{
    MutexLock lock(&mutex_);
    return fifos_.at(static_cast<size_t>(channel)).Written();
}

Tally EmulatedChip::Totals() const
{
    MutexLock lock(&mutex_);
    return tally_;
}

uint64_t EmulatedChip::SourceCountAtReceivePurge(int channel) const
{
    MutexLock lock(&mutex_);
    return fifos_.at(static_cast<size_t>(channel)).SourceCountAtPurge();
}

bool EmulatedChip::KernelDriverBound(int channel) const
{
    MutexLock lock(&mutex_);
    return claims_.at(static_cast<size_t>(channel)).kernelDriverBound;
}

std::vector<uint16_t> EmulatedChip::Eeprom() const
{
    MutexLock lock(&mutex_);
    return control_.Eeprom();
}

// Drops the client's queued URBs, outcomes and claims. The kernel's driver is not bound again, so
// an interface released here shows no driver until a USBDEVFS_CONNECT or a new configuration.
void EmulatedChip::Closed(const Opener *client)
{
    MutexLock lock(&mutex_);
    for (FifoSide &fifo : fifos_) {
        fifo.In().ReleaseOwnedBy(client);
        fifo.Out().ReleaseOwnedBy(client);
    }
    outcomes_.ReleaseOwnedBy(client);
    for (Claim &claim : claims_) {
        if (claim.claimedBy.get() == client) {
            ReleaseClaim(claim);
        }
    }
    ShowBindings();
}

// Does for a client that starts to wait what Answer does for a request other than a submit. As
// that may change what is due next, due_ is worked out again, from the time the FIFOs were last
// advanced to.
void EmulatedChip::Waits(const Opener *client)
{
    MutexLock lock(&mutex_);
    NoteClientMovedOn(client);
    due_ = NextDue(advancedTo_);
}

bool EmulatedChip::HasCompleted(const Opener *client) const
{
    MutexLock lock(&mutex_);
    return outcomes_.HasCompleted(client);
}

bool EmulatedChip::Unplugged() const
{
    MutexLock lock(&mutex_);
    return unplugged_;
}

void EmulatedChip::ReleaseClaim(Claim &claim)
{
    claim.claimed = false;
    claim.claimedBy.reset();
}

void EmulatedChip::ForgetClosedHolder(size_t channel)
{
    Claim &claim = claims_[channel];
    if (!claim.claimed || claim.claimedBy->Open()) {
        return;
    }
    // The kernel releases a claim, and kills the URBs, of a descriptor
    // when it is closed; a transport that learns of the close late has it
    // learnt here, when the claim is next in the way.
    const Opener *gone = claim.claimedBy.get();
    // gone has to be used before ReleaseClaim, whose reset may destroy the Opener it points to.
    // Only this channel is cleaned up; others the same client holds wait for their own turn or for
    // Closed.
    fifos_[channel].In().ReleaseOwnedBy(gone);
    fifos_[channel].Out().ReleaseOwnedBy(gone);
    ReleaseClaim(claim);
}

// True when the request must fail, with how telling the way. An unplug is carried out here and
// handed on as Enodev, so callers do not see How::Unplug, but they may find unplugged_ newly set.
bool EmulatedChip::FaultFor(Target target, uint8_t request, uint16_t value, How *how)
{
    if (unplugged_) {
        *how = How::Enodev;
        return true;
    }
    if (!faults_.Meets(target, request, value, how)) {
        return false;
    }
    if (*how == How::Unplug) {
        Unplug();
        *how = How::Enodev;
    }
    return true;
}

// The listener comes last, when queued and hung URBs have already been failed with -ENODEV. It
// runs with mutex_ held, inside the ioctl that met the fault.
void EmulatedChip::Unplug()
{
    unplugged_ = true;
    log_.Record("unplugged");
    for (FifoSide &fifo : fifos_) {
        fifo.In().FailAll(-ENODEV);
        fifo.Out().FailAll(-ENODEV);
    }
    outcomes_.FailHung(-ENODEV);
    if (onUnplug_) {
        onUnplug_();
    }
}

// Returns 0 or an errno; a further result, such as the count of USBDEVFS_CONNECT, goes through
// call.Returns. Bindings and due_ are refreshed after a refused call as well, since it too may
// have advanced the FIFOs or dropped a closed client's claim.
int EmulatedChip::Ioctl(UsbfsCall &call)
{
    int error = 0;
    std::vector<std::shared_ptr<Opener>> told;
    {
        MutexLock lock(&mutex_);
        error = Answer(call);
        ShowBindings();
        due_ = NextDue(advancedTo_);
        told = outcomes_.TakeToTell();
    }
    // Done after the lock is released; the shared pointers in told keep the openers alive until
    // then.
    TellCompleted(told);
    return error;
}

// Moves the chip on without an ioctl and returns when to call again, time_point::max() when no
// interface is claimed.
EmulatedChip::Clock::time_point EmulatedChip::Run()
{
    Clock::time_point due;
    std::vector<std::shared_ptr<Opener>> told;
    {
        MutexLock lock(&mutex_);
        Advance();
        due = due_ = NextDue(advancedTo_);
        told = outcomes_.TakeToTell();
    }
    TellCompleted(told);
    return due;
}

EmulatedChip::Clock::time_point EmulatedChip::Due() const
{
    MutexLock lock(&mutex_);
    return due_;
}

// The channels share bus_, so it is advanced before any of them, and all get the same now. A
// channel nobody has claimed stands still, and NextDue skips it likewise.
void EmulatedChip::Advance()
{
    const Clock::time_point now = Clock::now();
    advancedTo_ = now;
    bus_.Advance(now);
    for (size_t index = 0; index < fifos_.size(); ++index) {
        if (claims_[index].claimed) {
            fifos_[index].Advance(now);
        }
    }
}

EmulatedChip::Clock::time_point EmulatedChip::NextDue(Clock::time_point now) const
{
    Clock::time_point due = Clock::time_point::max();
    for (size_t index = 0; index < fifos_.size(); ++index) {
        if (claims_[index].claimed) {
            due = std::min(due, fifos_[index].NextDue(now));
        }
    }
    return due;
}

void EmulatedChip::NoteClientMovedOn(const Opener *client)
{
    for (FifoSide &fifo : fifos_) {
        fifo.In().NoteClientMovedOn(client);
        fifo.Out().NoteClientMovedOn(client);
    }
}

int EmulatedChip::Answer(UsbfsCall &call)
{
    const unsigned long request = call.Request();
    // A submit may be one of a row, so only another request counts as the client having moved on.
    // The FIFOs are told before Advance, so that it can take this into account.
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
    case USBDEVFS_REAPURBNDELAY: {
        // EAGAIN means that nothing is ready. Once the chip is unplugged nothing more will come,
        // so a program that keeps reaping gets its failed URBs first and then ENODEV.
        const int error = outcomes_.Reap(call);
        return error == EAGAIN && unplugged_ ? ENODEV : error;
    }
    case USBDEVFS_GET_CAPABILITIES:
        return Capabilities(call);
    case USBDEVFS_GETDRIVER:
        return GetDriver(call);
    case USBDEVFS_IOCTL:
        return DriverIoctl(call);
    case USBDEVFS_CLAIMINTERFACE:
        return ClaimInterface(call);
    case USBDEVFS_RELEASEINTERFACE:
        return ReleaseInterface(call);
    case USBDEVFS_SETINTERFACE:
        return SetInterface(call);
    case USBDEVFS_CLEAR_HALT:
        return ClearHalt(call);
    case USBDEVFS_SETCONFIGURATION: {
        const void *value = call.Pointed(sizeof(int));
        if (value == nullptr) {
            return EFAULT;
        }
        // -1 unconfigures, as 0 does.
        const int configuration = *static_cast<const int *>(value);
        // The kernel changes no configuration while a driver, usbfs's claim
        // included, holds one of its interfaces.
        const bool held = std::any_of(claims_.begin(), claims_.end(), [](const Claim &claim) {
            return claim.claimed || claim.kernelDriverBound;
        });
        if (!model_.configured || held) {
            return EBUSY;
        }
        // Read before the change, as choosing a configuration while one is set must not bind the
        // drivers again. After -1 the next valid one does bind them, and a program has to detach
        // before it can claim.
        const bool wasConfigured = control_.Configured();
        if (!control_.SetConfiguration(
                configuration < 0 ? 0u : static_cast<unsigned>(configuration), Clock::now())) {
            return EINVAL;
        }
        // The interfaces of a new configuration come with the kernel's
        // serial driver bound to them, as at the attach.
        if (!wasConfigured && control_.Configured()) {
            for (Claim &claim : claims_) {
                claim.kernelDriverBound = true;
            }
        }
        return 0;
    }
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        return 0;
    default:
        return ENOTTY;
    }
}

// Gives -1 both for an unreadable argument and for a channel the model lacks. The comparison is
// unsigned, so 0xFFFFFFFF is too large instead of passing as a negative number.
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
    // Otherwise the claim of a closed client would still be reported as usbfs.
    ForgetClosedHolder(query->interface);
    const Claim &claim = claims_[query->interface];
    // An interface a program has claimed is bound to usbfs itself.
    if (!claim.claimed && !claim.kernelDriverBound) {
        return ENODATA;
    }
    std::snprintf(query->driver, sizeof query->driver, "%s", DriverOf(claim).c_str());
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
    Claim &claim = claims_[static_cast<size_t>(number)];
    // With no kernel driver bound the answer is ENODATA even if detaching is refused;
    // refuseDetach_ matters only while one is bound.
    if (command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        if (!claim.kernelDriverBound) {
            return ENODATA;
        }
        if (refuseDetach_) {
            return EBUSY;
        }
        claim.kernelDriverBound = false;
        log_.Record("detach " + std::to_string(number));
        return 0;
    }
    if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
        ForgetClosedHolder(static_cast<size_t>(number));
        if (claim.claimed) {
            return EBUSY; // the kernel binds no driver to a claimed interface
        }
        claim.kernelDriverBound = true;
        log_.Record("attach " + std::to_string(number));
        // The count of drivers bound, which libusb takes for the attach's
        // success, as the kernel returns it.
        call.Returns(1);
        return 0;
    }
    return ENOTTY;
}

int EmulatedChip::ClaimInterface(UsbfsCall &call)
{
    const void *value = call.Pointed(sizeof(unsigned int));
    if (value == nullptr) {
        return EFAULT;
    }
    // On a chip with two channels interface 5 gets as far as ClaimFor and gives ENOENT, while 40
    // is EINVAL at once.
    const unsigned int interface = *static_cast<const unsigned int *>(value);
    return interface >= 32 ? EINVAL : ClaimFor(interface, call.Caller());
}

// Serves the explicit claim and the one CheckRecipient makes for a control request. The holder may
// claim again and gets 0 without a second Start, which leaves the running channel alone. A closed
// holder is forgotten first, or its claim would turn the next program away with EBUSY.
int EmulatedChip::ClaimFor(size_t interface, const std::shared_ptr<Opener> &caller)
{
    if (!control_.Configured() || interface >= claims_.size()) {
        return ENOENT;
    }
    ForgetClosedHolder(interface);
    Claim &claim = claims_[interface];
    if (claim.claimed && claim.claimedBy == caller) {
        return 0;
    }
    // Held by the kernel's serial driver or by another program.
    if (claim.kernelDriverBound || claim.claimed) {
        return EBUSY;
    }
    claim.claimed = true;
    claim.claimedBy = caller;
    fifos_[interface].Start(Clock::now());
    log_.Record("claim " + std::to_string(interface));
    return 0;
}

// Returns 0 when the request may go on. As in usbfs, a request to an interface or endpoint that is
// not yet claimed claims it for the caller, and fails if that claim does. Vendor requests need no
// claim.
int EmulatedChip::CheckRecipient(const Setup &setup, const std::shared_ptr<Opener> &caller)
{
    namespace rc = wire::request_codes;
    if ((setup.requestType & rc::kTypeMask) == rc::kVendorType) {
        return 0;
    }
    switch (setup.requestType & rc::kRecipientMask) {
    case rc::kToEndpoint: {
        if ((setup.index & 0x7F) == 0) {
            return 0;
        }
        int interface = control_.Configured()
                            ? control_.ChannelOfEndpoint(static_cast<uint8_t>(setup.index))
                            : -1;
        // usbfs lets an endpoint named by its number with the wrong
        // direction bit through, as Windows does.
        if (interface < 0 && control_.Configured()) {
            // Flips the direction bit: where 0x81 is an endpoint and 0x01 is not, index 0x01 is
            // looked up again as 0x81.
            interface = control_.ChannelOfEndpoint(static_cast<uint8_t>(setup.index ^ 0x80));
        }
        return interface < 0 ? ENOENT : ClaimFor(static_cast<size_t>(interface), caller);
    }
    case rc::kToInterface:
        return (setup.index & 0xFF) >= 32 ? EINVAL : ClaimFor(setup.index & 0xFF, caller);
    default:
        return 0;
    }
}

int EmulatedChip::ReleaseInterface(UsbfsCall &call)
{
    const int number = InterfaceArgument(call);
    if (number < 0) {
        return EINVAL;
    }
    Claim &claim = claims_[static_cast<size_t>(number)];
    if (!claim.claimed || claim.claimedBy != call.Caller()) {
        return EINVAL;
    }
    ReleaseClaim(claim);
    log_.Record("release " + std::to_string(number));
    return 0;
}

int EmulatedChip::SetInterface(UsbfsCall &call)
{
    const auto *setting =
        static_cast<const usbdevfs_setinterface *>(call.Pointed(sizeof(usbdevfs_setinterface)));
    if (setting == nullptr) {
        return EFAULT;
    }
    return control_.SetInterface(setting->interface, setting->altsetting, Clock::now()) ? 0
                                                                                        : EINVAL;
}

int EmulatedChip::ClearHalt(UsbfsCall &call)
{
    const void *value = call.Pointed(sizeof(unsigned int));
    if (value == nullptr) {
        return EFAULT;
    }
    const unsigned int endpoint = *static_cast<const unsigned int *>(value);
    const int number = control_.ChannelOfEndpoint(static_cast<uint8_t>(endpoint));
    if (number < 0) {
        return EINVAL;
    }
    // Bit 0x80 of the address picks the IN side. The log holds the address in decimal, so 0x81 is
    // recorded as 'clear-halt 129'.
    FifoSide &fifo = fifos_[static_cast<size_t>(number)];
    ((endpoint & 0x80) != 0 ? fifo.In() : fifo.Out()).SetHalt(false, Clock::now());
    log_.Record("clear-halt " + std::to_string(endpoint));
    return 0;
}

int EmulatedChip::SubmitUrb(UsbfsCall &call)
{
    UrbMemory memory;
    if (!call.Urb(&memory)) {
        return EFAULT;
    }
    usbdevfs_urb *urb = memory.urb;
    const Clock::time_point now = Clock::now();
    PendingUrb pending{std::move(memory), call.Caller(), now, now};
    // A program may submit the same URB again, so the results of its last round are wiped.
    urb->status = 0;
    urb->actual_length = 0;
    // A control URB begins with the 8-byte setup packet, so a shorter buffer is refused before
    // SetupOf reads it. An errno from here means the URB was not accepted; later failures go into
    // its status.
    return urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->buffer_length >= 8
               ? SubmitControl(std::move(pending))
           : urb->type == USBDEVFS_URB_TYPE_BULK && control_.ChannelOfEndpoint(urb->endpoint) >= 0
               ? SubmitBulk(std::move(pending))
               : EINVAL;
}

int EmulatedChip::SubmitControl(PendingUrb pending)
{
    usbdevfs_urb &urb = pending.Urb();
    const Setup setup = SetupOf(pending.memory.buffer);
    uint8_t *data = pending.memory.buffer + 8;
    // The data stage cannot be longer than the buffer after the setup.
    if (setup.length > urb.buffer_length - 8) {
        return EINVAL;
    }
    const int refused = CheckRecipient(setup, pending.client);
    if (refused != 0) {
        return refused;
    }
    if ((setup.requestType & wire::request_codes::kTypeMask) == wire::request_codes::kVendorType) {
        // Logged before the faults are asked, so a request that a fault swallows is still recorded
        // although control_ never sees it.
        log_.RecordRequest(setup.requestType, setup.request, setup.value, setup.index);
        How how = How::Stall;
        if (FaultFor(Target::VendorRequest, setup.request, setup.value, &how)) {
            // A hung request gets no outcome now; Unplug later fails it through FailHung. Other
            // faults complete it at once, and the submit itself still returns 0.
            if (how == How::Hang) {
                outcomes_.Hang(std::move(pending));
            } else {
                outcomes_.Complete(std::move(pending), -ErrnoOf(how));
            }
            return 0;
        }
    }
    int actual = 0;
    const int error = control_.Answer(setup, data, &actual, Clock::now());
    urb.actual_length = actual;
    outcomes_.Complete(std::move(pending), -error);
    return 0;
}

int EmulatedChip::SubmitBulk(PendingUrb pending)
{
    usbdevfs_urb &urb = pending.Urb();
    FifoSide &fifo = fifos_[static_cast<size_t>(control_.ChannelOfEndpoint(urb.endpoint))];
    const bool in = (urb.endpoint & 0x80) != 0;
    EndpointQueue &endpoint = in ? fifo.In() : fifo.Out();
    if (!endpoint.Admits(urb)) {
        return EREMOTEIO; // the series this URB continues has ended short or failed
    }
    How how = How::Stall;
    if (FaultFor(in ? Target::BulkIn : Target::BulkOut, 0, 0, &how)) {
        // Unplug has already failed what was queued, so an URB pushed now would come too late for
        // that; it is completed directly instead.
        if (unplugged_) {
            outcomes_.Complete(std::move(pending), -ENODEV);
            return 0;
        }
        // The endpoint's URBs are answered in the order they came: the
        // fault waits for this URB's turn.
        pending.hang = how == How::Hang;
        pending.fault = pending.hang ? 0 : ErrnoOf(how);
    }
    const uint64_t length = static_cast<uint64_t>(urb.buffer_length);
    endpoint.Push(std::move(pending));
    if (in) {
        // Taken after the push and before the Advance below, so the new URB counts: one of 16384
        // bytes waiting and another submitted give 2 in flight and 32768 bytes waiting.
        tally_.mostInFlight = std::max<uint64_t>(tally_.mostInFlight, endpoint.Size());
        uint64_t waiting = 0;
        for (const PendingUrb &each : endpoint.Urbs()) {
            waiting += static_cast<uint64_t>(each.Urb().buffer_length);
        }
        tally_.mostInBytesWaiting = std::max(tally_.mostInBytesWaiting, waiting);
        tally_.largestInUrb = std::max(tally_.largestInUrb, length);
    } else {
        // Counts bytes as they are submitted, whether or not the sink takes them later.
        tally_.hostWrote += length;
    }
    // Lets a claimed channel work on the new URB right away instead of at the next call.
    Advance();
    return 0;
}

int EmulatedChip::DiscardUrb(UsbfsCall &call)
{
    const Clock::time_point now = Clock::now();
    // Once found is true the || skips the remaining queues, so an URB is discarded in one place
    // only. EINVAL tells that none of them had it.
    bool found = outcomes_.Discard(call);
    for (FifoSide &fifo : fifos_) {
        found = found || fifo.In().Discard(call, now) || fifo.Out().Discard(call, now);
    }
    return found ? 0 : EINVAL;
}

} // namespace fifo_emulator
