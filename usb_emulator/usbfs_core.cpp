/*
 * Answers usbdevfs ioctls for an emulated device, turning each into claim bookkeeping here or a
 * call into the HostedDevice, and giving back 0 or an errno. Ioctl takes the device's lock, lets
 * Answer dispatch the request, then settles what followed from it: an unplug, changed bindings and
 * completed URBs. Openers are told of those URBs only after the lock is let go. The claims, the
 * listeners and the URB outcomes share that one lock, so the private methods expect it held. An
 * interface is held by the kernel's driver, by a program or by nobody, never by two at once.
 */
#include "usbfs_core.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <utility>

#include "wire.h"

namespace fifo_emulator {

namespace {

// The driver name a claimed interface goes by, both in the answer to USBDEVFS_GETDRIVER and in
// what the binding listener is told.
const char *const kUsbfs = "usbfs";

using fifo_locking::MutexLock;

} // namespace

UsbfsCore::UsbfsCore(HostedDevice &device, size_t interfaces, KernelDriver driver)
    : device_(device), driver_(std::move(driver))
{
    MutexLock lock(&device_.mutex_);
    // Each new Claim starts with the kernel's driver bound. The vector is never resized after
    // this, so a reference to one of its elements stays good while other methods change the claim.
    claims_.resize(interfaces);
    // Starting from the present drivers makes the first ioctl report only real changes, not every
    // interface as new.
    for (const Claim &claim : claims_) {
        shownDrivers_.push_back(DriverOf(claim));
    }
}

void UsbfsCore::RefuseDetach()
{
    MutexLock lock(&device_.mutex_);
    // Nothing in this class but CarryOverTo assigns it again. Only USBDEVFS_DISCONNECT looks at
    // it, and only for an interface that still has its driver.
    refuseDetach_ = true;
}

void UsbfsCore::SetScatterGather(bool offered)
{
    MutexLock lock(&device_.mutex_);
    scatterGather_ = offered;
}

void UsbfsCore::CarryOverTo(UsbfsCore &again) const
{
    bool refuseDetach = false;
    bool scatterGather = true;
    {
        // The settings are copied out under this core's lock, which ends with the block before the
        // other's is taken. The two are never held together, so no lock order between two devices
        // is needed.
        MutexLock lock(&device_.mutex_);
        refuseDetach = refuseDetach_;
        scatterGather = scatterGather_;
    }
    MutexLock lock(&again.device_.mutex_);
    again.refuseDetach_ = refuseDetach;
    again.scatterGather_ = scatterGather;
}

bool UsbfsCore::KernelDriverBound(size_t interface) const
{
    MutexLock lock(&device_.mutex_);
    // An interface number past the last one throws std::out_of_range here rather than answering
    // false.
    return claims_.at(interface).kernelDriverBound;
}

void UsbfsCore::OnUnplug(std::function<void()> listener)
{
    MutexLock lock(&device_.mutex_);
    onUnplug_ = std::move(listener);
}

void UsbfsCore::OnBinding(std::function<void(size_t interface, const std::string &driver)> listener)
{
    MutexLock lock(&device_.mutex_);
    onBinding_ = std::move(listener);
}

void UsbfsCore::OnBindingFromNow(
    std::function<void(size_t interface, const std::string &driver)> listener)
{
    MutexLock lock(&device_.mutex_);
    onBinding_ = std::move(listener);
    // The listener is called without a check for an empty function, so it must be callable.
    // Recording what was told keeps the next ShowBindings from repeating it. After an unplug the
    // listener is stored but hears nothing.
    for (size_t interface = 0; interface < claims_.size() && !unplugged_; ++interface) {
        shownDrivers_[interface] = DriverOf(claims_[interface]);
        onBinding_(interface, shownDrivers_[interface]);
    }
}

std::string UsbfsCore::DriverOf(const Claim &claim) const
{
    // The claim is looked at first, though ClaimFor refuses an interface whose kernel driver is
    // bound, so the two flags are not set together.
    return claim.claimed ? kUsbfs : claim.kernelDriverBound ? driver_.name : "";
}

void UsbfsCore::ShowBindings()
{
    // Ioctl marks the unplug before it calls this, so a binding changed by the very ioctl that
    // finds the device gone is not told either.
    if (unplugged_) {
        return;
    }
    // Only the state at the end of a call is compared with what was last told. If a closed
    // holder's claim is dropped and the kernel's driver attached in one ioctl, the listener hears
    // one change, from usbfs to that driver, and no empty name between. If another program takes
    // over the claim, it hears nothing, as usbfs stays usbfs.
    for (size_t interface = 0; interface < claims_.size(); ++interface) {
        const std::string driver = DriverOf(claims_[interface]);
        if (driver != shownDrivers_[interface]) {
            // Updated even when no listener is set, so one given later to OnBinding hears only
            // changes made after it came.
            shownDrivers_[interface] = driver;
            if (onBinding_) {
                onBinding_(interface, driver);
            }
        }
    }
}

int UsbfsCore::Ioctl(UsbfsCall &call)
{
    int error = 0;
    std::vector<std::shared_ptr<Opener>> told;
    {
        MutexLock lock(&device_.mutex_);
        // Done before the request is answered, so the caller itself is in the list if this ioctl
        // turns out to be the one that finds the device gone.
        NoteOpener(call.Caller());
        error = Answer(call);
        bool gone = false;
        // The kernel has removed a device by the time its URBs fail.
        if (!unplugged_ && device_.Gone()) {
            // The flag is set after Answer has run, so this ioctl keeps the result it got and
            // ENODEV begins with the next one. It is never cleared, which makes onUnplug_ fire at
            // most once.
            unplugged_ = gone = true;
            if (onUnplug_) {
                onUnplug_();
            }
        }
        ShowBindings();
        device_.Reckon();
        // Taken after Reckon, so that URBs the device finishes there are told in this round. The
        // shared pointers keep the openers alive past the end of the lock.
        told = device_.outcomes_.TakeToTell();
        for (const std::weak_ptr<Opener> &each : openers_) {
            const std::shared_ptr<Opener> opener = each.lock();
            // On an unplug every living opener is woken, with or without a finished URB. The
            // search keeps one that is already listed from being told twice.
            if (gone && opener && std::find(told.begin(), told.end(), opener) == told.end()) {
                told.push_back(opener);
            }
        }
    }
    TellCompleted(told);
    return error;
}

void UsbfsCore::NoteOpener(const std::shared_ptr<Opener> &opener)
{
    // Expired entries are dropped at each ioctl, so the list does not grow as a program opens and
    // closes the node over and over.
    openers_.erase(std::remove_if(openers_.begin(), openers_.end(),
                                  [](const std::weak_ptr<Opener> &each) { return each.expired(); }),
                   openers_.end());
    const bool known =
        std::any_of(openers_.begin(), openers_.end(),
                    [&](const std::weak_ptr<Opener> &each) { return each.lock() == opener; });
    if (!known) {
        openers_.push_back(opener);
    }
}

void UsbfsCore::Closed(const Opener *client)
{
    MutexLock lock(&device_.mutex_);
    // The client is a bare pointer used for its identity. Everything kept for it goes: the URBs
    // still waiting on endpoints, the outcomes not yet reaped, and its claims.
    device_.ForgetAll(client);
    device_.outcomes_.ReleaseOwnedBy(client);
    for (size_t interface = 0; interface < claims_.size(); ++interface) {
        if (claims_[interface].claimedBy.get() == client) {
            ReleaseClaim(interface);
        }
    }
    ShowBindings();
}

void UsbfsCore::Waits(const Opener *client)
{
    MutexLock lock(&device_.mutex_);
    device_.ClientMovedOn(client);
    device_.Reckon();
}

bool UsbfsCore::HasCompleted(const Opener *client) const
{
    MutexLock lock(&device_.mutex_);
    return device_.outcomes_.HasCompleted(client);
}

bool UsbfsCore::Unplugged() const
{
    MutexLock lock(&device_.mutex_);
    // Set only within Ioctl, so it turns true at the first ioctl that sees the device gone, not at
    // the moment of the fault.
    return unplugged_;
}

void UsbfsCore::ReleaseClaim(size_t interface)
{
    Claim &claim = claims_[interface];
    // The kernel's driver is not bound again by this: the interface is left with no driver until a
    // USBDEVFS_CONNECT or a new configuration binds one.
    claim.claimed = false;
    claim.claimedBy.reset();
    device_.Released(interface);
}

void UsbfsCore::ForgetClosedHolder(size_t interface)
{
    const Claim &claim = claims_[interface];
    if (!claim.claimed || claim.claimedBy->Open()) {
        return;
    }
    // The kernel releases a claim, and kills the URBs, of a descriptor
    // when it is closed; a transport that learns of the close late has it
    // learnt here, when the claim is next in the way.
    device_.Forget(claim.claimedBy.get(), interface);
    // Must come after Forget, which was handed a bare pointer that this claim's reference keeps
    // alive.
    ReleaseClaim(interface);
}

int UsbfsCore::Answer(UsbfsCall &call)
{
    const unsigned long request = call.Request();
    // Submits are left out so that a run of them counts as one unbroken stretch; any other request
    // tells the device that the client has gone on to something else.
    if (request != USBDEVFS_SUBMITURB) {
        device_.ClientMovedOn(call.Caller().get());
    }
    device_.Advance();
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
        const int error = device_.outcomes_.Reap(call);
        // Once the device is gone nothing more will complete, so "try again" would keep a program
        // reaping for ever. With one completed URB left, the first reap returns it and the next
        // gets ENODEV.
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
        return device_.SetInterface(call);
    case USBDEVFS_CLEAR_HALT:
        return device_.ClearHalt(call);
    case USBDEVFS_RESETEP:
        return device_.ResetEndpoint(call);
    case USBDEVFS_SETCONFIGURATION:
        return SetConfiguration(call);
    case USBDEVFS_RESET:
        return device_.Reset();
    default:
        return ENOTTY;
    }
}

int UsbfsCore::Capabilities(UsbfsCall &call)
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

int UsbfsCore::GetDriver(UsbfsCall &call)
{
    auto *query = static_cast<usbdevfs_getdriver *>(call.Pointed(sizeof(usbdevfs_getdriver)));
    if (query == nullptr) {
        return EFAULT;
    }
    if (query->interface >= claims_.size()) {
        return ENODATA;
    }
    // Comes before the claim is read, or a program that has closed its descriptor would still be
    // shown as usbfs.
    ForgetClosedHolder(query->interface);
    const Claim &claim = claims_[query->interface];
    // An interface a program has claimed is bound to usbfs itself.
    if (!claim.claimed && !claim.kernelDriverBound) {
        return ENODATA;
    }
    // A name longer than the driver field is cut short and still ends in a zero byte.
    std::snprintf(query->driver, sizeof query->driver, "%s", DriverOf(claim).c_str());
    return 0;
}

int UsbfsCore::DriverIoctl(UsbfsCall &call)
{
    const auto *command = static_cast<const usbdevfs_ioctl *>(call.Pointed(sizeof(usbdevfs_ioctl)));
    if (command == nullptr) {
        return EFAULT;
    }
    if (command->ifno < 0 || static_cast<size_t>(command->ifno) >= claims_.size()) {
        return EINVAL;
    }
    const int number = command->ifno;
    Claim &claim = claims_[static_cast<size_t>(number)];
    if (command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        // A claimed interface ends here too, since a claim needs the kernel's driver gone first:
        // one program cannot detach another's claim this way.
        if (!claim.kernelDriverBound) {
            return ENODATA;
        }
        // A hub's driver let go would drop every device on the bus.
        if (refuseDetach_ || !driver_.letsGo) {
            return EBUSY;
        }
        claim.kernelDriverBound = false;
        device_.Record("detach " + std::to_string(number));
        return 0;
    }
    if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
        // Without this a claim whose descriptor is already closed would refuse the attach with
        // EBUSY.
        ForgetClosedHolder(static_cast<size_t>(number));
        // The kernel binds no driver to a claimed interface, nor over one
        // that holds it for good.
        if (claim.claimed || !driver_.letsGo) {
            return EBUSY;
        }
        claim.kernelDriverBound = true;
        device_.Record("attach " + std::to_string(number));
        // The count of drivers bound, which libusb takes for the attach's
        // success, as the kernel returns it.
        call.Returns(1);
        return 0;
    }
    return ENOTTY;
}

int UsbfsCore::ClaimInterface(UsbfsCall &call)
{
    const void *value = call.Pointed(sizeof(unsigned int));
    if (value == nullptr) {
        return EFAULT;
    }
    const unsigned int interface = *static_cast<const unsigned int *>(value);
    // The two refusals differ: on a device with two interfaces, number 5 passes here and gets
    // ENOENT from ClaimFor, while 32 gets EINVAL whatever the device has.
    return interface >= 32 ? EINVAL : ClaimFor(interface, call.Caller());
}

int UsbfsCore::ClaimFor(size_t interface, const std::shared_ptr<Opener> &caller)
{
    if (!device_.Configured() || interface >= claims_.size()) {
        return ENOENT;
    }
    ForgetClosedHolder(interface);
    Claim &claim = claims_[interface];
    // Claiming again what the caller already holds succeeds without a second Claimed call or a
    // second entry in the event log.
    if (claim.claimed && claim.claimedBy == caller) {
        return 0;
    }
    // Held by the kernel's driver or by another program.
    if (claim.kernelDriverBound || claim.claimed) {
        return EBUSY;
    }
    claim.claimed = true;
    claim.claimedBy = caller;
    device_.Claimed(interface);
    device_.Record("claim " + std::to_string(interface));
    return 0;
}

int UsbfsCore::CheckRecipient(const Setup &setup, const std::shared_ptr<Opener> &caller)
{
    namespace rc = wire::request_codes;
    // Vendor requests need no claim, whatever recipient they name. A request type of 0xC0 masked
    // with 0x60 gives 0x40 and passes here; 0x82 gives 0 and goes on to the endpoint check.
    if ((setup.requestType & rc::kTypeMask) == rc::kVendorType) {
        return 0;
    }
    switch (setup.requestType & rc::kRecipientMask) {
    case rc::kToEndpoint: {
        // Endpoint 0, in either direction, belongs to no interface, so there is nothing to claim.
        if ((setup.index & 0x7F) == 0) {
            return 0;
        }
        const bool configured = device_.Configured();
        int interface =
            configured ? device_.InterfaceOfEndpoint(static_cast<uint8_t>(setup.index)) : -1;
        // usbfs lets an endpoint named by its number with the wrong
        // direction bit through, as Windows does.
        if (interface < 0 && configured) {
            // Flipping the top bit turns 0x01 into 0x81 and back, so the same endpoint number is
            // looked up in the other direction.
            interface = device_.InterfaceOfEndpoint(static_cast<uint8_t>(setup.index ^ 0x80));
        }
        // A claim made for a control request outlasts it: it stays the caller's until released or
        // closed, even if the device then refuses the request.
        return interface < 0 ? ENOENT : ClaimFor(static_cast<size_t>(interface), caller);
    }
    case rc::kToInterface:
        return (setup.index & 0xFF) >= 32 ? EINVAL : ClaimFor(setup.index & 0xFF, caller);
    default:
        return 0;
    }
}

int UsbfsCore::ReleaseInterface(UsbfsCall &call)
{
    const void *value = call.Pointed(sizeof(unsigned int));
    if (value == nullptr) {
        return EINVAL;
    }
    const unsigned int number = *static_cast<const unsigned int *>(value);
    if (number >= claims_.size()) {
        return EINVAL;
    }
    const Claim &claim = claims_[number];
    // Only the descriptor that made the claim can end it; another descriptor of the same program
    // is a different Opener and gets EINVAL.
    if (!claim.claimed || claim.claimedBy != call.Caller()) {
        return EINVAL;
    }
    ReleaseClaim(number);
    device_.Record("release " + std::to_string(number));
    return 0;
}

int UsbfsCore::SetConfiguration(UsbfsCall &call)
{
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
    if (held) {
        return EBUSY;
    }
    // Read before the change, because only the step from unconfigured to configured binds the
    // drivers again. Going from one configuration to another leaves detached interfaces detached.
    const bool wasConfigured = device_.Configured();
    const int error =
        device_.SetConfiguration(configuration < 0 ? 0u : static_cast<unsigned>(configuration));
    if (error != 0) {
        return error;
    }
    // The interfaces of a new configuration come with the kernel's driver
    // bound to them, as at the attach.
    if (!wasConfigured && device_.Configured()) {
        for (Claim &claim : claims_) {
            claim.kernelDriverBound = true;
        }
    }
    return 0;
}

int UsbfsCore::SubmitUrb(UsbfsCall &call)
{
    UrbMemory memory;
    if (!call.Urb(&memory)) {
        return EFAULT;
    }
    // Taken before memory is moved into the pending URB, which then holds what keeps this pointer
    // valid.
    usbdevfs_urb *urb = memory.urb;
    const Clock::time_point now = Clock::now();
    PendingUrb pending{std::move(memory), call.Caller(), now, now};
    urb->status = 0;
    urb->actual_length = 0;
    // A control URB with fewer than 8 bytes has no whole setup packet to read, so it goes the way
    // of the data URBs and SetupOf never sees it.
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8) {
        return device_.SubmitData(std::move(pending));
    }
    const Setup setup = SetupOf(pending.memory.buffer);
    // The data stage cannot be longer than the buffer after the setup.
    if (setup.length > urb->buffer_length - 8) {
        return EINVAL;
    }
    // Checked before pending is moved away, as the client is read from it. A refused request never
    // reaches the device, and the URB is dropped with this call.
    const int refused = CheckRecipient(setup, pending.client);
    return refused != 0 ? refused : device_.SubmitControl(std::move(pending), setup);
}

int UsbfsCore::DiscardUrb(UsbfsCall &call)
{
    // The finished URBs are tried first, and the device's waiting ones only if that finds none.
    // EINVAL means that neither had it.
    return device_.outcomes_.Discard(call) || device_.Discard(call) ? 0 : EINVAL;
}

} // namespace fifo_emulator
