/*
 * Joins the parts of one emulated chip and moves them through time under a single mutex. The usbfs
 * core calls the private overrides with that mutex held; they queue bulk URBs on a channel's FIFO
 * side, or have the control responder answer at once, and finished URBs are collected in
 * outcomes_. Time moves on in Advance, reached from Run and from each queued bulk URB, and only
 * for channels between Claimed and Released. Planned faults are looked up as a request or URB
 * comes in, and an unplug among them fails whatever is still waiting.
 */
#include "emulated_chip.h"

#include <algorithm>
#include <cerrno>
#include <linux/usbdevice_fs.h>

#include "wire.h"

namespace fifo_emulator {

namespace {

using fifo_locking::MutexLock;

} // namespace

// The control responder keeps references to the model, stream and FIFO list, so those members must
// stay declared before it. The list is still empty when it gets the reference and is filled in the
// body.
EmulatedChip::EmulatedChip(ChipModel model, Stream stream)
    : model_(std::move(model)), stream_(stream), bus_(stream.bus),
      control_(model_, stream_, fifos_),
      usbfs_(*this, static_cast<size_t>(model_.channels), KernelDriver{"ftdi_sio"})
{
    MutexLock lock(&mutex_);
    // Room is set aside first so that no FIFO side is moved while later ones are added.
    fifos_.reserve(static_cast<size_t>(model_.channels));
    for (int index = 0; index < model_.channels; ++index) {
        fifos_.emplace_back(stream_, model_.fifoBytes, tally_, log_, bus_, outcomes_);
    }
    running_.assign(fifos_.size(), false);
}

EmulatedChip::~EmulatedChip() = default;

void EmulatedChip::AddFault(FaultRule rule)
{
    MutexLock lock(&mutex_);
    faults_.Add(rule);
}

// The copy starts from the EEPROM as now written, not as first read, and from the stream with any
// sink rate set since.
std::unique_ptr<EmulatedChip> EmulatedChip::PoweredUpAgain() const
{
    std::unique_ptr<EmulatedChip> chip;
    {
        MutexLock lock(&mutex_);
        ChipModel model = model_;
        model.eeprom = control_.Eeprom();
        chip = std::make_unique<EmulatedChip>(std::move(model), stream_);
        // The new chip's constructor takes and releases this mutex itself, so it can be locked
        // only afterwards. Nobody else knows the new chip yet, so holding both locks cannot
        // deadlock.
        MutexLock again(&chip->mutex_);
        chip->faults_ = faults_;
    }
    // The usbfs core is called with neither mutex held, as in the other forwarding calls below.
    usbfs_.CarryOverTo(chip->usbfs_);
    return chip;
}

void EmulatedChip::RefuseDetach() { usbfs_.RefuseDetach(); }

void EmulatedChip::SetScatterGather(bool offered) { usbfs_.SetScatterGather(offered); }

bool EmulatedChip::KernelDriverBound(int channel) const
{
    return usbfs_.KernelDriverBound(static_cast<size_t>(channel));
}
void EmulatedChip::ScheduleReceive(int channel, uint32_t millisecondsAfterClaim,
                                   std::vector<uint8_t> bytes)
{
    MutexLock lock(&mutex_);
    // A channel the chip lacks throws std::out_of_range here, as in the other calls that use at().
    fifos_.at(static_cast<size_t>(channel))
        .ScheduleReceive(millisecondsAfterClaim, std::move(bytes));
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

// Returns a copy made under the lock, so the caller's list does not change while the chip runs on.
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

std::vector<uint16_t> EmulatedChip::Eeprom() const
{
    MutexLock lock(&mutex_);
    return control_.Eeprom();
}

// When this returns true, how tells the caller the way to fail the event. An unplug is carried out
// here and handed back as Enodev, so callers need no case of their own for it.
bool EmulatedChip::FaultFor(Target target, uint8_t request, uint16_t value, How *how)
{
    if (!faults_.Meets(target, request, value, how)) {
        return false;
    }
    if (*how == How::Unplug) {
        Unplug();
        *how = How::Enodev;
    }
    return true;
}

// Hung URBs have left the endpoint queues and are held in outcomes_, so they are failed
// separately. The URB whose submission set off the unplug is in neither place yet; the caller must
// complete it.
void EmulatedChip::Unplug()
{
    gone_ = true;
    log_.Record("unplugged");
    for (FifoSide &fifo : fifos_) {
        fifo.In().FailAll(-ENODEV);
        fifo.Out().FailAll(-ENODEV);
    }
    outcomes_.FailHung(-ENODEV);
}

// Openers are told only after the lock is released, so whatever they do in response does not run
// under the chip's mutex. The shared pointers keep them alive until then.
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

void EmulatedChip::Advance()
{
    // The clock is read once so that the bus and all running channels move to the same instant.
    // The bus goes first, as the FIFO sides were built on it.
    const Clock::time_point now = Clock::now();
    advancedTo_ = now;
    bus_.Advance(now);
    for (size_t index = 0; index < fifos_.size(); ++index) {
        if (running_[index]) {
            fifos_[index].Advance(now);
        }
    }
}

// The earliest instant among running channels wins; with none running the result stays at max().
EmulatedChip::Clock::time_point EmulatedChip::NextDue(Clock::time_point now) const
{
    Clock::time_point due = Clock::time_point::max();
    for (size_t index = 0; index < fifos_.size(); ++index) {
        if (running_[index]) {
            due = std::min(due, fifos_[index].NextDue(now));
        }
    }
    return due;
}

bool EmulatedChip::Configured() const { return control_.Configured(); }

int EmulatedChip::InterfaceOfEndpoint(uint8_t endpoint) const
{
    return control_.ChannelOfEndpoint(endpoint);
}

bool EmulatedChip::Gone() const { return gone_; }

void EmulatedChip::Reckon() { due_ = NextDue(advancedTo_); }

void EmulatedChip::ClientMovedOn(const Opener *client)
{
    for (FifoSide &fifo : fifos_) {
        fifo.In().NoteClientMovedOn(client);
        fifo.Out().NoteClientMovedOn(client);
    }
}

// Start gets the instant of the claim, from which scheduled receives are counted.
void EmulatedChip::Claimed(size_t channel)
{
    running_[channel] = true;
    fifos_[channel].Start(Clock::now());
}

// Stops the channel's time only; its queued URBs stay until Forget lets them go.
void EmulatedChip::Released(size_t channel) { running_[channel] = false; }

void EmulatedChip::Forget(const Opener *client, size_t channel)
{
    fifos_[channel].In().ReleaseOwnedBy(client);
    fifos_[channel].Out().ReleaseOwnedBy(client);
}

void EmulatedChip::ForgetAll(const Opener *client)
{
    for (size_t channel = 0; channel < fifos_.size(); ++channel) {
        Forget(client, channel);
    }
}

void EmulatedChip::Record(const std::string &event) { log_.Record(event); }

// Like the other ioctl answers here, this returns a positive errno or 0. EBUSY comes before the
// value is looked at, so even a configuration the chip has is refused.
int EmulatedChip::SetConfiguration(unsigned configuration)
{
    if (!model_.configured) {
        return EBUSY;
    }
    return control_.SetConfiguration(configuration, Clock::now()) ? 0 : EINVAL;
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
    // Bit 7 of an endpoint address means IN: 0x81 clears the IN side and is logged in decimal, as
    // "clear-halt 129".
    FifoSide &fifo = fifos_[static_cast<size_t>(number)];
    ((endpoint & 0x80) != 0 ? fifo.In() : fifo.Out()).SetHalt(false, Clock::now());
    log_.Record("clear-halt " + std::to_string(endpoint));
    return 0;
}

int EmulatedChip::ResetEndpoint(UsbfsCall &) { return 0; }

int EmulatedChip::Reset() { return 0; }

// Returns 0 in every case because the URB has been accepted; a stall or fault reaches the client
// as the URB's negative status instead.
int EmulatedChip::SubmitControl(PendingUrb pending, const Setup &setup)
{
    usbdevfs_urb &urb = pending.Urb();
    // A control URB's buffer starts with the 8-byte setup packet, and the data follows it.
    uint8_t *data = pending.memory.buffer + 8;
    if ((setup.requestType & wire::request_codes::kTypeMask) == wire::request_codes::kVendorType) {
        // Logged before the fault plan is asked, so a request made to fail still shows among the
        // vendor requests. Standard requests skip both steps.
        log_.RecordRequest(setup.requestType, setup.request, setup.value, setup.index);
        How how = How::Stall;
        if (FaultFor(Target::VendorRequest, setup.request, setup.value, &how)) {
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
    // The length must be written before Complete takes the URB over.
    urb.actual_length = actual;
    outcomes_.Complete(std::move(pending), -error);
    return 0;
}

int EmulatedChip::SubmitData(PendingUrb pending)
{
    usbdevfs_urb &urb = pending.Urb();
    // Refusals here and just below are errors of the ioctl itself: the URB is not queued, and the
    // fault plan does not see it.
    if (urb.type != USBDEVFS_URB_TYPE_BULK || control_.ChannelOfEndpoint(urb.endpoint) < 0) {
        return EINVAL;
    }
    FifoSide &fifo = fifos_[static_cast<size_t>(control_.ChannelOfEndpoint(urb.endpoint))];
    const bool in = (urb.endpoint & 0x80) != 0;
    EndpointQueue &endpoint = in ? fifo.In() : fifo.Out();
    if (!endpoint.Admits(urb)) {
        return EREMOTEIO; // the series this URB continues has ended short or failed
    }
    How how = How::Stall;
    if (FaultFor(in ? Target::BulkIn : Target::BulkOut, 0, 0, &how)) {
        // The unplug has already failed the queues, so this URB is answered directly rather than
        // pushed after the others were cleared out.
        if (gone_) {
            outcomes_.Complete(std::move(pending), -ENODEV);
            return 0;
        }
        // The endpoint's URBs are answered in the order they came: the
        // fault waits for this URB's turn.
        pending.hang = how == How::Hang;
        pending.fault = pending.hang ? 0 : ErrnoOf(how);
    }
    // Read now, because Push takes the URB away and Advance may finish it.
    const uint64_t length = static_cast<uint64_t>(urb.buffer_length);
    endpoint.Push(std::move(pending));
    if (in) {
        // Taken after Push, so this URB counts. Both peaks are of a single IN endpoint, not of the
        // channels together: two URBs of 16384 bytes already waiting and a third like them make 3
        // in flight and 49152 bytes.
        tally_.mostInFlight = std::max<uint64_t>(tally_.mostInFlight, endpoint.Size());
        uint64_t waiting = 0;
        for (const PendingUrb &each : endpoint.Urbs()) {
            waiting += static_cast<uint64_t>(each.Urb().buffer_length);
        }
        tally_.mostInBytesWaiting = std::max(tally_.mostInBytesWaiting, waiting);
        tally_.largestInUrb = std::max(tally_.largestInUrb, length);
    } else {
        // Counted when submitted, whether or not the chip ever takes the bytes.
        tally_.hostWrote += length;
    }
    // Lets a running channel start on the new URB now instead of at the next Run.
    Advance();
    return 0;
}

// The search ends at the first queue that finds the URB; false means no endpoint queue had it.
bool EmulatedChip::Discard(const UsbfsCall &call)
{
    const Clock::time_point now = Clock::now();
    for (FifoSide &fifo : fifos_) {
        if (fifo.In().Discard(call, now) || fifo.Out().Discard(call, now)) {
            return true;
        }
    }
    return false;
}

} // namespace fifo_emulator
