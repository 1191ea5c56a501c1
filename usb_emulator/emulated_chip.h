// An FTDI chip of the high-speed family on the bus. Its parts: the control
// responder (descriptors, standard and vendor requests, the EEPROM), each
// channel's FIFO side with the URB queues of its endpoints, the bus, and
// the fault plan. The chip holds the one lock over them all and over the
// usbfs core that hosts it, which answers the ioctls a transport brings.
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
#include "usbfs_core.h"

namespace fifo_emulator {

class EmulatedChip : public HostedDevice {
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
    // The kernel serial driver will not let go; as UsbfsCore::RefuseDetach.
    void RefuseDetach() EXCLUDES(mutex_);
    void ScheduleReceive(int channel, uint32_t millisecondsAfterClaim, std::vector<uint8_t> bytes)
        EXCLUDES(mutex_);
    void SetSinkRate(uint64_t bytesPerSecond) EXCLUDES(mutex_);
    // As UsbfsCore::SetScatterGather.
    void SetScatterGather(bool offered) EXCLUDES(mutex_);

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

    // The usbfs side of its device node, for a transport and for whoever
    // watches its unplug and its interfaces' bindings.
    UsbfsCore &Usbfs() { return usbfs_; }
    // Moves the chip's own time on (its source, timers and sink), and
    // tells when it next has something to do with no call from the host;
    // Clock::time_point::max() when only the host can move it on.
    Clock::time_point Run() EXCLUDES(mutex_);
    // The same as Run last told, or as it would after the latest ioctl.
    Clock::time_point Due() const EXCLUDES(mutex_);

private:
    bool Configured() const override REQUIRES(mutex_);
    int InterfaceOfEndpoint(uint8_t endpoint) const override REQUIRES(mutex_);
    int SubmitControl(PendingUrb pending, const Setup &setup) override REQUIRES(mutex_);
    int SubmitData(PendingUrb pending) override REQUIRES(mutex_);
    int SetConfiguration(unsigned configuration) override REQUIRES(mutex_);
    int SetInterface(UsbfsCall &call) override REQUIRES(mutex_);
    int ClearHalt(UsbfsCall &call) override REQUIRES(mutex_);
    int ResetEndpoint(UsbfsCall &call) override REQUIRES(mutex_);
    int Reset() override REQUIRES(mutex_);
    bool Gone() const override REQUIRES(mutex_);
    void Advance() override REQUIRES(mutex_);
    void Reckon() override REQUIRES(mutex_);
    void ClientMovedOn(const Opener *client) override REQUIRES(mutex_);
    void Claimed(size_t channel) override REQUIRES(mutex_);
    void Released(size_t channel) override REQUIRES(mutex_);
    void Forget(const Opener *client, size_t channel) override REQUIRES(mutex_);
    void ForgetAll(const Opener *client) override REQUIRES(mutex_);
    bool Discard(const UsbfsCall &call) override REQUIRES(mutex_);
    void Record(const std::string &event) override REQUIRES(mutex_);

    // When the chip next moves on by itself.
    Clock::time_point NextDue(Clock::time_point now) const REQUIRES(mutex_);
    // Takes the chip off the bus: its endpoints' URBs fail.
    void Unplug() REQUIRES(mutex_);
    // The fault for this event, or false when it goes through.
    bool FaultFor(Target target, uint8_t request, uint16_t value, How *how) REQUIRES(mutex_);

    const ChipModel model_;
    Stream stream_ GUARDED_BY(mutex_);
    EventLog log_ GUARDED_BY(mutex_);
    Tally tally_ GUARDED_BY(mutex_);
    BusTime bus_ GUARDED_BY(mutex_);
    std::vector<FifoSide> fifos_ GUARDED_BY(mutex_);
    // By channel: its interface is claimed, so its FIFO side runs.
    std::vector<bool> running_ GUARDED_BY(mutex_);
    ControlResponder control_ GUARDED_BY(mutex_);
    FaultPlan faults_ GUARDED_BY(mutex_);
    bool gone_ GUARDED_BY(mutex_) = false; // an unplug fault took it off the bus
    Clock::time_point due_ GUARDED_BY(mutex_) = Clock::time_point::max();
    // The instant the chip's time was last moved on to. Its next due instant
    // is reckoned from there, not from when the reckoning ends, so the same
    // state gives the same instant whichever thread looks and however long
    // its call took.
    Clock::time_point advancedTo_ GUARDED_BY(mutex_);
    UsbfsCore usbfs_;
};

} // namespace fifo_emulator

#endif
