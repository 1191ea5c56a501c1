// An FTDI chip of the high-speed family as the Linux usbdevfs interface sees
// it. Its parts: the control responder (descriptors, standard and vendor
// requests, the EEPROM), each channel's FIFO side with the URB queues of
// its endpoints, the bus, and the fault plan. The chip holds the one lock
// over them all, dispatches the ioctls libusb sends to the device node,
// whichever transport brings them, and keeps the claims, the kernel's
// serial driver and an unplug.
#ifndef FIFO_EMULATOR_EMULATED_CHIP_H
#define FIFO_EMULATOR_EMULATED_CHIP_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus_time.h"
#include "chip_model.h"
#include "control_responder.h"
#include "event_log.h"
#include "fault_plan.h"
#include "faults.h"
#include "fifo_side.h"
#include "stream.h"
#include "tally.h"
#include "thread_annotations.h"
#include "urb_queue.h"
#include "usbfs_call.h"
#include "usbfs_device.h"

namespace fifo_emulator {

class EmulatedChip : public UsbfsDevice {
public:
    using Clock = fifo_emulator::Clock;

    explicit EmulatedChip(ChipModel model, Stream stream = {});
    ~EmulatedChip();
    EmulatedChip(const EmulatedChip &) = delete;
    EmulatedChip &operator=(const EmulatedChip &) = delete;

    // The model the chip came up as; its EEPROM as read at power-up.
    const ChipModel &Model() const { return model_; }

    // Behaviour; set before the program under test runs.
    void AddFault(FaultRule rule) EXCLUDES(mutex_);
    void RefuseDetach() EXCLUDES(mutex_); // the kernel serial driver will not let go
    void ScheduleReceive(int channel, uint32_t millisecondsAfterClaim, std::vector<uint8_t> bytes)
        EXCLUDES(mutex_);
    void SetSinkRate(uint64_t bytesPerSecond) EXCLUDES(mutex_);
    // Whether the host controller takes a scatter-gather list for a bulk
    // transfer, as an xHCI host does (the default): libusb then sends any
    // transfer as one URB; without it, as a series of URBs of 16 KiB.
    void SetScatterGather(bool offered) EXCLUDES(mutex_);

    // Told, under the chip's lock, when an unplug fault makes the chip
    // vanish; it must not call back into the chip.
    void OnUnplug(std::function<void()> listener) EXCLUDES(mutex_);
    // Told, under the chip's lock, when who holds an interface changes as
    // the kernel would show it in sysfs: the driver it is bound to now,
    // the serial driver, usbfs for a program's claim, or none (empty).
    // Nothing is told once the chip is unplugged.
    void OnBinding(std::function<void(size_t interface, const std::string &driver)> listener)
        EXCLUDES(mutex_);
    // The same board powered up again after an unplug: its EEPROM as it
    // stands read anew, its FIFOs empty, its source starting over, the
    // kernel's serial driver bound; its faults go on counting from where
    // they were, so one planned for the Nth event does not come again.
    std::unique_ptr<EmulatedChip> PoweredUpAgain() const EXCLUDES(mutex_);

    // What happened; an event's microseconds count from this instant.
    Clock::time_point AttachedAt() const EXCLUDES(mutex_);
    std::vector<WireEvent> Events() const EXCLUDES(mutex_);
    std::vector<VendorRequest> VendorRequests() const EXCLUDES(mutex_);
    WrittenBytes Written(int channel) const EXCLUDES(mutex_);
    Tally Totals() const EXCLUDES(mutex_);
    bool KernelDriverBound(int channel) const EXCLUDES(mutex_);
    // The source's count when the chip-to-host FIFO was last purged: the
    // first byte a host may see after it.
    uint64_t SourceCountAtReceivePurge(int channel) const EXCLUDES(mutex_);
    // The EEPROM's words as they stand, writes since power-up included.
    std::vector<uint16_t> Eeprom() const EXCLUDES(mutex_);

    // For a transport.
    int Ioctl(UsbfsCall &call) override EXCLUDES(mutex_);
    void Closed(const Opener *opener) override EXCLUDES(mutex_);
    // The program waits on the descriptor (polls it), as it does for the
    // URBs it submitted: those that fail may answer now.
    void Waits(const Opener *opener) EXCLUDES(mutex_);
    // Moves the chip's own time on (its source, timers and sink), and
    // tells when it next has something to do with no call from the host;
    // Clock::time_point::max() when only the host can move it on.
    Clock::time_point Run() EXCLUDES(mutex_);
    // The same as Run last told, or as it would after the latest ioctl.
    Clock::time_point Due() const EXCLUDES(mutex_);
    bool HasCompleted(const Opener *opener) const EXCLUDES(mutex_);
    bool Unplugged() const EXCLUDES(mutex_);

private:
    // Who holds an interface: the kernel's serial driver, a program, or none.
    struct Claim {
        bool kernelDriverBound = true;
        bool claimed = false;
        std::shared_ptr<Opener> claimedBy; // the descriptor holding the claim
    };

    int Answer(UsbfsCall &call) REQUIRES(mutex_);
    int Capabilities(UsbfsCall &call) REQUIRES(mutex_);
    int GetDriver(UsbfsCall &call) REQUIRES(mutex_);
    int DriverIoctl(UsbfsCall &call) REQUIRES(mutex_); // the kernel driver's detach and attach
    int ClaimInterface(UsbfsCall &call) REQUIRES(mutex_);
    // Claims the interface for the caller as the kernel's claim does: 0,
    // or ENOENT when the configuration has no such interface, or EBUSY
    // when a driver or another descriptor holds it.
    int ClaimFor(size_t interface, const std::shared_ptr<Opener> &caller) REQUIRES(mutex_);
    // As usbfs checks a control request to an interface or an endpoint:
    // the interface is the caller's, claimed for it now if need be.
    int CheckRecipient(const Setup &setup, const std::shared_ptr<Opener> &caller) REQUIRES(mutex_);
    int ReleaseInterface(UsbfsCall &call) REQUIRES(mutex_);
    int SetInterface(UsbfsCall &call) REQUIRES(mutex_);
    int ClearHalt(UsbfsCall &call) REQUIRES(mutex_);
    // The interface number an ioctl names, or -1 when the chip has none such.
    int InterfaceArgument(UsbfsCall &call) const REQUIRES(mutex_);
    int SubmitUrb(UsbfsCall &call) REQUIRES(mutex_);
    // Each returns 0, or the errno that refuses the URB at its submit.
    int SubmitControl(PendingUrb pending) REQUIRES(mutex_);
    int SubmitBulk(PendingUrb pending) REQUIRES(mutex_);
    int DiscardUrb(UsbfsCall &call) REQUIRES(mutex_);
    void NoteClientMovedOn(const Opener *client) REQUIRES(mutex_);
    void Advance() REQUIRES(mutex_);
    // When the chip next moves on by itself.
    Clock::time_point NextDue(Clock::time_point now) const REQUIRES(mutex_);
    void Unplug() REQUIRES(mutex_);
    // The fault for this event, or false when it goes through.
    bool FaultFor(Target target, uint8_t request, uint16_t value, How *how) REQUIRES(mutex_);
    // Ends a claim, dropping the reference to its holder.
    static void ReleaseClaim(Claim &claim);
    // The driver an interface is bound to; empty: none.
    static std::string DriverOf(const Claim &claim);
    // Tells the binding listener of each interface whose driver changed.
    void ShowBindings() REQUIRES(mutex_);
    // Ends the claim and the URBs of a holder whose descriptor is closed.
    void ForgetClosedHolder(size_t channel) REQUIRES(mutex_);

    const ChipModel model_;
    mutable fifo_locking::Mutex mutex_;
    Stream stream_ GUARDED_BY(mutex_);
    EventLog log_ GUARDED_BY(mutex_);
    Tally tally_ GUARDED_BY(mutex_);
    BusTime bus_ GUARDED_BY(mutex_);
    UrbOutcomes outcomes_ GUARDED_BY(mutex_);
    std::vector<FifoSide> fifos_ GUARDED_BY(mutex_);
    std::vector<Claim> claims_ GUARDED_BY(mutex_);
    ControlResponder control_ GUARDED_BY(mutex_);
    FaultPlan faults_ GUARDED_BY(mutex_);
    bool unplugged_ GUARDED_BY(mutex_) = false;
    std::function<void()> onUnplug_ GUARDED_BY(mutex_);
    std::function<void(size_t, const std::string &)> onBinding_ GUARDED_BY(mutex_);
    std::vector<std::string> shownDrivers_ GUARDED_BY(mutex_); // as last told
    bool refuseDetach_ GUARDED_BY(mutex_) = false;
    bool scatterGather_ GUARDED_BY(mutex_) = true;
    Clock::time_point due_ GUARDED_BY(mutex_) = Clock::time_point::max();
    // The instant the chip's time was last moved on to. Its next due instant
    // is reckoned from there, not from when the reckoning ends, so the same
    // state gives the same instant whichever thread looks and however long
    // its call took.
    Clock::time_point advancedTo_ GUARDED_BY(mutex_);
};

} // namespace fifo_emulator

#endif
