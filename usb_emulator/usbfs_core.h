// The kernel's usbfs side of one device node, whichever device it hosts:
// the interfaces' claims and the kernel driver bound to each, its detach
// and attach, URB submit, reap and discard, the capabilities, what a
// closed descriptor releases, and the ENODEV of a device that is gone. A
// transport hands it each ioctl; the device it hosts answers the control
// requests and moves the data.
#ifndef FIFO_EMULATOR_USBFS_CORE_H
#define FIFO_EMULATOR_USBFS_CORE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control_responder.h"
#include "thread_annotations.h"
#include "urb_queue.h"
#include "usbfs_call.h"

namespace fifo_emulator {

class ChipClock;
class InprocessTransport;
class SocketTransport;

// A device as the core hosts it. It holds the one lock over itself and
// its core, which the core takes for each ioctl and calls it under, and
// the URBs answered on its endpoints. A transport may hold a lock of its
// own while it calls into the device, never the other way round: the
// device tells a transport of a URB done once its lock is let go.
class HostedDevice {
public:
    virtual ~HostedDevice() = default;

protected:
    friend class UsbfsCore;
    // Only to declare their locks taken before the device's.
    friend class ChipClock;
    friend class InprocessTransport;
    friend class SocketTransport;

    virtual bool Configured() const REQUIRES(mutex_) = 0;
    // The interface an endpoint's address belongs to; -1: none.
    virtual int InterfaceOfEndpoint(uint8_t endpoint) const REQUIRES(mutex_) = 0;
    // Each returns 0, or the errno that refuses the URB at its submit; a
    // control URB comes with its setup checked against the claims.
    virtual int SubmitControl(PendingUrb pending, const Setup &setup) REQUIRES(mutex_) = 0;
    virtual int SubmitData(PendingUrb pending) REQUIRES(mutex_) = 0;
    virtual int SetConfiguration(unsigned configuration) REQUIRES(mutex_) = 0;
    virtual int SetInterface(UsbfsCall &call) REQUIRES(mutex_) = 0;
    virtual int ClearHalt(UsbfsCall &call) REQUIRES(mutex_) = 0;
    virtual int ResetEndpoint(UsbfsCall &call) REQUIRES(mutex_) = 0;
    virtual int Reset() REQUIRES(mutex_) = 0;
    // Whether a fault has taken the device off the bus.
    virtual bool Gone() const REQUIRES(mutex_) { return false; }

    // Its own time moved on to now, at each ioctl; reckoned again after it.
    virtual void Advance() REQUIRES(mutex_) {}
    virtual void Reckon() REQUIRES(mutex_) {}
    // The client did something besides submitting, or waits.
    virtual void ClientMovedOn(const Opener *) REQUIRES(mutex_) {}
    // A program's claim of the interface begins or ends.
    virtual void Claimed(size_t) REQUIRES(mutex_) {}
    virtual void Released(size_t) REQUIRES(mutex_) {}
    // The URBs the client left on the interface's endpoints, or on all of
    // them, go with its descriptor.
    virtual void Forget(const Opener *, size_t) REQUIRES(mutex_) {}
    virtual void ForgetAll(const Opener *) REQUIRES(mutex_) {}
    // Cancels the caller's URB waiting on an endpoint; false when none.
    virtual bool Discard(const UsbfsCall &) REQUIRES(mutex_) { return false; }
    // What the kernel did on the device's behalf, for its event log.
    virtual void Record(const std::string &) REQUIRES(mutex_) {}

    mutable fifo_locking::Mutex mutex_;
    UrbOutcomes outcomes_ GUARDED_BY(mutex_);
};

// The kernel driver that binds to each interface of a device at its attach.
struct KernelDriver {
    std::string name;
    // False for one that never lets go: its interface is never a program's.
    bool letsGo = true;
};

class UsbfsCore {
public:
    UsbfsCore(HostedDevice &device, size_t interfaces, KernelDriver driver);
    UsbfsCore(const UsbfsCore &) = delete;
    UsbfsCore &operator=(const UsbfsCore &) = delete;

    // The kernel driver will not let go when asked to detach.
    void RefuseDetach() EXCLUDES(device_.mutex_);
    // Whether the host controller takes a scatter-gather list for a bulk
    // transfer, as an xHCI host does (the default): libusb then sends any
    // transfer as one URB; without it, as a series of URBs of 16 KiB.
    void SetScatterGather(bool offered) EXCLUDES(device_.mutex_);
    // The same settings on the core of the device powered up again.
    void CarryOverTo(UsbfsCore &again) const EXCLUDES(device_.mutex_);
    bool KernelDriverBound(size_t interface) const EXCLUDES(device_.mutex_);

    // Told, under the device's lock, when an unplug fault makes the device
    // vanish; it must not call back into the device or its core.
    void OnUnplug(std::function<void()> listener) EXCLUDES(device_.mutex_);
    // Told, under the device's lock, when who holds an interface changes
    // as the kernel would show it in sysfs: the driver it is bound to now,
    // usbfs for a program's claim, or none (empty). Nothing is told once
    // the device is unplugged.
    void OnBinding(std::function<void(size_t interface, const std::string &driver)> listener)
        EXCLUDES(device_.mutex_);
    // As OnBinding, for a listener that comes late: told at once of each
    // interface's driver as it stands.
    void OnBindingFromNow(std::function<void(size_t interface, const std::string &driver)> listener)
        EXCLUDES(device_.mutex_);

    // For a transport: answers one ioctl, returning 0 or its errno.
    int Ioctl(UsbfsCall &call) EXCLUDES(device_.mutex_);
    // A descriptor is closed: what it held is released, as the kernel does.
    void Closed(const Opener *opener) EXCLUDES(device_.mutex_);
    // The program waits on the descriptor (polls it), as it does for the
    // URBs it submitted: those that fail may answer now.
    void Waits(const Opener *opener) EXCLUDES(device_.mutex_);
    bool HasCompleted(const Opener *opener) const EXCLUDES(device_.mutex_);
    bool Unplugged() const EXCLUDES(device_.mutex_);

private:
    // Who holds an interface: the kernel's driver, a program, or none.
    struct Claim {
        bool kernelDriverBound = true;
        bool claimed = false;
        std::shared_ptr<Opener> claimedBy; // the descriptor holding the claim
    };

    int Answer(UsbfsCall &call) REQUIRES(device_.mutex_);
    int Capabilities(UsbfsCall &call) REQUIRES(device_.mutex_);
    int GetDriver(UsbfsCall &call) REQUIRES(device_.mutex_);
    int DriverIoctl(UsbfsCall &call) REQUIRES(device_.mutex_); // the driver's detach and attach
    int ClaimInterface(UsbfsCall &call) REQUIRES(device_.mutex_);
    // Claims the interface for the caller as the kernel's claim does: 0,
    // or ENOENT when the configuration has no such interface, or EBUSY
    // when a driver or another descriptor holds it.
    int ClaimFor(size_t interface, const std::shared_ptr<Opener> &caller) REQUIRES(device_.mutex_);
    // As usbfs checks a control request to an interface or an endpoint:
    // the interface is the caller's, claimed for it now if need be.
    int CheckRecipient(const Setup &setup, const std::shared_ptr<Opener> &caller)
        REQUIRES(device_.mutex_);
    int ReleaseInterface(UsbfsCall &call) REQUIRES(device_.mutex_);
    int SetConfiguration(UsbfsCall &call) REQUIRES(device_.mutex_);
    int SubmitUrb(UsbfsCall &call) REQUIRES(device_.mutex_);
    int DiscardUrb(UsbfsCall &call) REQUIRES(device_.mutex_);
    // Ends a claim, dropping the reference to its holder.
    void ReleaseClaim(size_t interface) REQUIRES(device_.mutex_);
    // The driver an interface is bound to; empty: none.
    std::string DriverOf(const Claim &claim) const;
    // Tells the binding listener of each interface whose driver changed.
    void ShowBindings() REQUIRES(device_.mutex_);
    // Ends the claim and the URBs of a holder whose descriptor is closed.
    void ForgetClosedHolder(size_t interface) REQUIRES(device_.mutex_);
    void NoteOpener(const std::shared_ptr<Opener> &opener) REQUIRES(device_.mutex_);

    HostedDevice &device_;
    const KernelDriver driver_;
    std::vector<Claim> claims_ GUARDED_BY(device_.mutex_);
    bool unplugged_ GUARDED_BY(device_.mutex_) = false;
    // The descriptors that have made an ioctl: each is told when the
    // device goes, as the kernel wakes every waiter on the node then.
    std::vector<std::weak_ptr<Opener>> openers_ GUARDED_BY(device_.mutex_);
    std::function<void()> onUnplug_ GUARDED_BY(device_.mutex_);
    std::function<void(size_t, const std::string &)> onBinding_ GUARDED_BY(device_.mutex_);
    std::vector<std::string> shownDrivers_ GUARDED_BY(device_.mutex_); // as last told
    bool refuseDetach_ GUARDED_BY(device_.mutex_) = false;
    bool scatterGather_ GUARDED_BY(device_.mutex_) = true;
};

} // namespace fifo_emulator

#endif
