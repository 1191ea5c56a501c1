#include "channel.h"

#include <cstring>

#include "adapter_limits.h"
#include "diagnostics.h"
#include "eeprom_diagnostics.h"
#include "host_urbs.h"
#include "open_by_description.h"
#include "open_by_serial.h"

namespace fifo_libftdi {

namespace {

// A vendor request to the device, host to device (libftdi's macro for it
// mixes enumerations, which Clang refuses).
const uint8_t kVendorRequestOut = 0x40;

// A vendor request with no data, sent as libftdi sends its own: on its
// device within its write timeout, a failure kept where it keeps its own.
int VendorRequest(ftdi_context *context, uint8_t request, uint16_t value, uint16_t index)
{
    const int sent =
        libusb_control_transfer(context->usb_dev, kVendorRequestOut, request, value, index, nullptr,
                                0, static_cast<unsigned>(context->usb_write_timeout));
    if (sent < 0) {
        context->error_str = libusb_error_name(sent);
    }
    return sent;
}

} // namespace

Channel::~Channel()
{
    MutexLock context(&contextLock_);
    if (contextReady_) {
        ftdi_deinit(&context_);
    }
}

FT_STATUS Channel::Open(const char *name, bool byDescription)
{
    FT_STATUS started = FT_OK;
    {
        MutexLock context(&contextLock_);
        if (ftdi_init(&context_) < 0) {
            Diagnose("USB could not be initialised: %s", ftdi_get_error_string(&context_));
            ftdi_deinit(&context_);
            return FT_DEVICE_NOT_FOUND;
        }
        contextReady_ = true;
        // libftdi times its control requests with these; the caller's
        // timeouts are kept apart for the data waits.
        context_.usb_read_timeout = kControlRequestMs;
        context_.usb_write_timeout = kControlRequestMs;
        context_.module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
        const FT_STATUS opened =
            byDescription ? OpenByDescription(&context_, name) : OpenBySerial(&context_, name);
        if (opened != FT_OK) {
            return opened;
        }
        usbOpen_ = true;
        DiagnoseEeprom(&context_);
        started = Start();
    }
    if (started != FT_OK) {
        Close();
    }
    return started;
}

void Channel::Interrupt()
{
    {
        MutexLock held(&lock_);
        closing_ = true;
        ++changes_;
    }
    // Every wait in progress wakes and sees the close.
    events_.Wake();
}

FT_STATUS Channel::Close()
{
    Stop();
    MutexLock context(&contextLock_);
    if (!usbOpen_) {
        return FT_OK;
    }
    usbOpen_ = false;
    // Releasing the interface gives the channel back to the kernel's serial
    // driver, as the detach mode asks.
    return ftdi_usb_close(&context_) < 0 ? FT_IO_ERROR : FT_OK;
}

FT_STATUS Channel::Start()
{
    usbContext_ = context_.usb_ctx;
    usbDevice_ = context_.usb_dev;
    interface_ = context_.interface;
    bus_ = libusb_get_bus_number(libusb_get_device(usbDevice_));
    address_ = libusb_get_device_address(libusb_get_device(usbDevice_));
    {
        MutexLock held(&lock_);
        const uint32_t packet = context_.max_packet_size > static_cast<int>(kStatusBytes)
                                    ? static_cast<uint32_t>(context_.max_packet_size)
                                    : 64;
        const Wiring in{context_.usb_dev, static_cast<unsigned char>(context_.out_ep),
                        packet,           LargestUrb(libusb_get_device(context_.usb_dev)),
                        OnInDone,         this};
        const Wiring out{context_.usb_dev, static_cast<unsigned char>(context_.in_ep),
                         packet,           kSplitUrbBytes,
                         OnOutDone,        this};
        if (!receiver_.Allocate(in) || !transmitter_.Allocate(out)) {
            return FT_INSUFFICIENT_RESOURCES;
        }
    }
    events_.Start(usbContext_);

    MutexLock held(&lock_);
    KeepReceiving();
    return FT_OK;
}

void Channel::Stop()
{
    {
        MutexLock held(&lock_);
        DrainTransmit(held);
        DiscardTransmit(held);
        PauseReceive(held);
    }
    events_.Stop();
    MutexLock held(&lock_);
    receiver_.Release();
    transmitter_.Release();
}

void LIBUSB_CALL Channel::OnInDone(libusb_transfer *transfer)
{
    static_cast<Channel *>(transfer->user_data)->InDone(transfer);
}

void LIBUSB_CALL Channel::OnOutDone(libusb_transfer *transfer)
{
    static_cast<Channel *>(transfer->user_data)->OutDone(transfer);
}

void Channel::InDone(libusb_transfer *transfer)
{
    MutexLock held(&lock_);
    receiver_.Completed(transfer);
    Changed(transfer);
    // After a failure the transfer waits for the caller to hear of it, so a
    // chip that fails every transfer is not asked again at full speed.
    if (!pendingError_) {
        KeepReceiving();
    }
    Paced(static_cast<uint32_t>(transfer->actual_length));
}

void Channel::Paced(uint32_t bytes)
{
    if (paceStart_ == Clock::time_point{}) {
        paceStart_ = Clock::now();
        return;
    }
    paceBytes_ += bytes;
    if (paceBytes_ < kInFlightBytes) {
        return;
    }
    const Clock::time_point now = Clock::now();
    events_.Covers((now - paceStart_) * receiver_.InFlightBytes() / paceBytes_);
    paceStart_ = now;
    paceBytes_ = 0;
}

void Channel::OutDone(libusb_transfer *transfer)
{
    MutexLock held(&lock_);
    transmitter_.Completed();
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED &&
        transfer->status != LIBUSB_TRANSFER_CANCELLED &&
        transfer->status != LIBUSB_TRANSFER_NO_DEVICE) {
        Diagnose("a transfer to the chip failed; %d of its %d bytes are lost",
                 transfer->length - transfer->actual_length, transfer->length);
    }
    Changed(transfer);
    KeepTransmitting();
}

void Channel::Changed(const libusb_transfer *transfer)
{
    ++changes_;
    switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
    case LIBUSB_TRANSFER_CANCELLED:
        return;
    case LIBUSB_TRANSFER_NO_DEVICE:
        deviceLost_ = true;
        return;
    case LIBUSB_TRANSFER_STALL: {
        if ((transfer->endpoint & LIBUSB_ENDPOINT_IN) != 0) {
            // The packets before the halt were delivered and the chip still
            // holds the rest: once the halt is cleared nothing is lost, and
            // no caller is told of a failure.
            ++haltsCleared_;
            Diagnose("the chip stalled its IN endpoint; the halt is cleared and nothing was "
                     "lost (%llu cleared so far)",
                     static_cast<unsigned long long>(haltsCleared_));
        } else {
            // The transfer's bytes that the chip did not take are lost.
            Diagnose("the chip stalled its OUT endpoint; the halt is cleared");
            pendingError_ = true;
        }
        // A halted endpoint takes no more transfers until the halt is
        // cleared; the ones still queued on it go on after that.
        libusb_device_handle *device = transfer->dev_handle;
        const unsigned char endpoint = transfer->endpoint;
        lock_.unlock();
        libusb_clear_halt(device, endpoint);
        lock_.lock();
        return;
    }
    default:
        Diagnose("a transfer %s the chip failed: %s",
                 (transfer->endpoint & LIBUSB_ENDPOINT_IN) != 0 ? "from" : "to",
                 libusb_error_name(transfer->status == LIBUSB_TRANSFER_OVERFLOW
                                       ? LIBUSB_ERROR_OVERFLOW
                                       : LIBUSB_ERROR_IO));
        pendingError_ = true;
        return;
    }
}

void Channel::KeepReceiving()
{
    if (!deviceLost_) {
        libusb_transfer *ready[kInTransfers];
        Launch(ready, receiver_.Claim(ready));
    }
}

void Channel::KeepTransmitting()
{
    if (!deviceLost_) {
        libusb_transfer *ready[1] = {transmitter_.Claim()};
        Launch(ready, ready[0] != nullptr ? 1 : 0);
    }
}

void Channel::Launch(libusb_transfer *const *ready, int count)
{
    if (count == 0) {
        return;
    }
    ++launching_;
    lock_.unlock();
    // The first refused submit ends the round; the rest stay idle.
    int launched = 0;
    int result = LIBUSB_SUCCESS;
    while (launched < count &&
           (result = libusb_submit_transfer(ready[launched])) == LIBUSB_SUCCESS) {
        ++launched;
    }
    lock_.lock();
    --launching_;
    for (int index = launched; index < count; ++index) {
        if (receiver_.Owns(ready[index])) {
            receiver_.Unclaim(ready[index]);
        } else {
            transmitter_.Unclaim();
        }
    }
    Submitted(result);
    launched_.NotifyAll();
    if (launched < count) {
        // A refused submit ends its transfer as a completion would, and
        // the thread in libusb's events may be another one.
        ++changes_;
        events_.Wake();
    }
}

void Channel::AwaitLaunches(MutexLock & /*held*/)
{
    launched_.Wait(&lock_, [this]() REQUIRES(lock_) { return launching_ == 0; });
}

void Channel::Submitted(int result)
{
    if (result == LIBUSB_ERROR_NO_DEVICE) {
        deviceLost_ = true;
    } else if (result != LIBUSB_SUCCESS) {
        pendingError_ = true;
    }
}

FT_STATUS Channel::TakeFailure()
{
    if (pendingError_) {
        pendingError_ = false;
        return FT_IO_ERROR;
    }
    return deviceLost_ ? FT_IO_ERROR : FT_OK;
}

FT_STATUS Channel::RefusalLocked()
{
    if (closing_) {
        return FT_INVALID_HANDLE;
    }
    return deviceLost_ ? FT_IO_ERROR : FT_OK;
}

void Channel::SettleAfterLoss(MutexLock &held)
{
    Clock::time_point start{};
    while (deviceLost_ && receiver_.InFlight() > 0 && WaitForChange(held, start, kCancelWaitMs)) {
    }
}

void Channel::ProbeDevice()
{
    if (libusb_kernel_driver_active(usbDevice_, interface_) == LIBUSB_ERROR_NO_DEVICE) {
        Diagnose("the device is gone");
        deviceLost_ = true;
    }
}

bool Channel::WaitForChange(MutexLock & /*held*/, Clock::time_point &start, uint32_t timeoutMs,
                            uint64_t seen)
{
    // The clock is read only once a wait begins, and again only when news
    // did not end a turn: most waits read it once, and the turn takes that
    // reading for the instant it ends.
    Clock::duration left = Clock::duration::max();
    Clock::time_point now{};
    if (timeoutMs != 0) {
        now = Clock::now();
        if (start == Clock::time_point{}) {
            start = now;
        }
        left = start + std::chrono::milliseconds(timeoutMs) - now;
        if (left <= Clock::duration::zero()) {
            return false;
        }
    }
    // The completions run on this thread, or on the one that has the events,
    // and take the lock.
    for (;;) {
        if (changes_ != seen) {
            return true;
        }
        lock_.unlock();
        events_.Await(changes_, seen, left, now);
        lock_.lock();
        if (changes_ != seen) {
            return true;
        }
        if (timeoutMs != 0) {
            now = Clock::now();
            left = start + std::chrono::milliseconds(timeoutMs) - now;
            if (left <= Clock::duration::zero()) {
                return true;
            }
        }
    }
}

void Channel::PauseReceive(MutexLock &held)
{
    receiver_.Pause();
    AwaitLaunches(held);
    receiver_.Cancel();
    Clock::time_point start{};
    while (receiver_.InFlight() > 0 && WaitForChange(held, start, kCancelWaitMs)) {
    }
}

void Channel::DiscardTransmit(MutexLock &held)
{
    AwaitLaunches(held);
    transmitter_.Discard();
    Clock::time_point start{};
    while (transmitter_.Busy() && WaitForChange(held, start, kCancelWaitMs)) {
    }
}

void Channel::DrainTransmit(MutexLock &held)
{
    Clock::time_point start{};
    while (!deviceLost_ && transmitter_.Pending() != 0 &&
           WaitForChange(held, start, kCloseDrainMs)) {
    }
}

template <class Send> FT_STATUS Channel::Control(const char *what, Send send)
{
    MutexLock context(&contextLock_);
    const FT_STATUS refused = Refusal();
    if (refused != FT_OK) {
        return refused;
    }
    return ControlLocked(what, send);
}

template <class Send> FT_STATUS Channel::ControlLocked(const char *what, Send send)
{
    const EventTurns::Request request(&events_);
    if (send(&context_) >= 0) {
        return FT_OK;
    }
    Diagnose("the %s request failed: %s", what, ftdi_get_error_string(&context_));
    // usbfs answers every request on a device that is gone with ENODEV, and
    // every later call must then fail at once, also those that send nothing
    // to the chip.
    if (libusb_kernel_driver_active(context_.usb_dev, context_.interface) ==
        LIBUSB_ERROR_NO_DEVICE) {
        MutexLock held(&lock_);
        deviceLost_ = true;
    }
    return FT_IO_ERROR;
}

FT_STATUS Channel::SetBitMode(uint8_t mask, uint8_t mode)
{
    return Control("bit-mode",
                   [=](ftdi_context *context) { return ftdi_set_bitmode(context, mask, mode); });
}

FT_STATUS Channel::ReadEeprom(uint32_t wordOffset, uint16_t *value)
{
    unsigned short word = 0;
    const FT_STATUS read = Control("EEPROM read", [&](ftdi_context *context) {
        return ftdi_read_eeprom_location(context, static_cast<int>(wordOffset), &word);
    });
    if (read == FT_OK) {
        *value = word;
    }
    return read;
}

// libftdi writes single words only above the checksummed area, and its
// erase probes the EEPROM's size with writes of its own: both requests go
// to the chip as they are, as the vendor driver sends them.
FT_STATUS Channel::WriteEeprom(uint32_t wordOffset, uint16_t value)
{
    return Control("EEPROM write", [=](ftdi_context *context) {
        return VendorRequest(context, SIO_WRITE_EEPROM_REQUEST, value,
                             static_cast<uint16_t>(wordOffset));
    });
}

FT_STATUS Channel::EraseEeprom()
{
    return Control("EEPROM erase", [](ftdi_context *context) {
        return VendorRequest(context, SIO_ERASE_EEPROM_REQUEST, 0, 0);
    });
}

FT_STATUS Channel::SetLatencyTimer(uint8_t latency)
{
    return Control("latency-timer",
                   [=](ftdi_context *context) { return ftdi_set_latency_timer(context, latency); });
}

FT_STATUS Channel::SetUsbParameters(uint32_t inTransferSize, uint32_t outTransferSize)
{
    MutexLock held(&lock_);
    const FT_STATUS refused = RefusalLocked();
    if (refused != FT_OK) {
        return refused;
    }
    receiver_.SetTransferSize(inTransferSize);
    transmitter_.SetTransferSize(outTransferSize);
    return FT_OK;
}

FT_STATUS Channel::SetResetPipeRetryCount()
{
    // libusb has no pipe-retry setting; nothing to do on this stack.
    return Refusal();
}

FT_STATUS Channel::SetFlowControl(uint16_t flowControl, uint8_t xon, uint8_t xoff)
{
    return Control("flow-control", [=](ftdi_context *context) {
        switch (flowControl) {
        case FT_FLOW_RTS_CTS:
            return ftdi_setflowctrl(context, SIO_RTS_CTS_HS);
        case FT_FLOW_DTR_DSR:
            return ftdi_setflowctrl(context, SIO_DTR_DSR_HS);
        case FT_FLOW_XON_XOFF:
            return ftdi_setflowctrl_xonxoff(context, xon, xoff);
        default: // FT_FLOW_NONE, the one other value the entry point lets through
            return ftdi_setflowctrl(context, SIO_DISABLE_FLOW_CTRL);
        }
    });
}

FT_STATUS Channel::SetTimeouts(uint32_t readTimeout, uint32_t writeTimeout)
{
    MutexLock held(&lock_);
    const FT_STATUS refused = RefusalLocked();
    if (refused != FT_OK) {
        return refused;
    }
    readTimeoutMs_ = readTimeout;
    writeTimeoutMs_ = writeTimeout;
    return FT_OK;
}

FT_STATUS Channel::Purge(uint32_t mask)
{
    MutexLock context(&contextLock_);
    const FT_STATUS refused = Refusal();
    if (refused != FT_OK) {
        return refused;
    }
    FT_STATUS result = FT_OK;
    if ((mask & FT_PURGE_RX) != 0) {
        {
            MutexLock held(&lock_);
            PauseReceive(held);
        }
        // tciflush empties the chip's chip-to-host FIFO; the older purge call
        // of the same name in libftdi empties the other direction.
        result = ControlLocked("receive purge", ftdi_tciflush);
        MutexLock held(&lock_);
        receiver_.Resume();
        KeepReceiving();
    }
    if ((mask & FT_PURGE_TX) != 0) {
        {
            MutexLock held(&lock_);
            DiscardTransmit(held);
        }
        if (ControlLocked("transmit purge", ftdi_tcoflush) != FT_OK) {
            result = FT_IO_ERROR;
        }
    }
    return result;
}

FT_STATUS Channel::GetStatus(uint32_t *rxBytes, uint32_t *txBytes, uint32_t *eventStatus)
{
    MutexLock held(&lock_);
    // A caller that read or wrote since its last status has news of its
    // own: a reader behind the chip drains its backlog at its own pace, not
    // one block per completion, however many completions one round of
    // events brought at once.
    if (changes_ == statusSeen_ && receiver_.Count() == rxTold_ &&
        transmitter_.Pending() == txTold_ && !closing_) {
        const uint64_t before = changes_;
        Clock::time_point start{};
        WaitForChange(held, start, kQuietStatusWaitMs, before);
        if (changes_ == before && !deviceLost_ && receiver_.InFlight() == 0 &&
            !transmitter_.Busy()) {
            ProbeDevice();
        }
    }
    if (closing_) {
        return FT_INVALID_HANDLE;
    }
    SettleAfterLoss(held);
    statusSeen_ = changes_;
    const FT_STATUS failure = TakeFailure();
    KeepReceiving();
    if (failure != FT_OK) {
        return failure;
    }
    rxTold_ = *rxBytes = receiver_.Count();
    txTold_ = *txBytes = transmitter_.Pending();
    *eventStatus = 0;
    return FT_OK;
}

FT_STATUS Channel::Write(const uint8_t *bytes, uint32_t count, uint32_t *written)
{
    MutexLock held(&lock_);
    const FT_STATUS refused = RefusalLocked();
    if (refused != FT_OK) {
        return refused;
    }
    const FT_STATUS failure = TakeFailure();
    if (failure != FT_OK) {
        return failure;
    }
    if (!transmitter_.MakeRoomFor(count)) {
        return FT_INSUFFICIENT_RESOURCES;
    }
    Clock::time_point start{};
    uint32_t queued = 0;
    for (;;) {
        queued += transmitter_.Put(bytes + queued, count - queued);
        const uint64_t seen = changes_;
        KeepTransmitting();
        if (queued == count || deviceLost_ || closing_ ||
            !WaitForChange(held, start, writeTimeoutMs_, seen)) {
            break;
        }
    }
    *written = queued;
    if (deviceLost_) {
        return FT_IO_ERROR;
    }
    // A close cut the wait short: what was queued still goes out.
    return closing_ && queued == 0 ? FT_INVALID_HANDLE : FT_OK;
}

FT_STATUS Channel::Read(uint8_t *bytes, uint32_t count, uint32_t *read)
{
    MutexLock held(&lock_);
    if (closing_) {
        return FT_INVALID_HANDLE;
    }
    Clock::time_point start{};
    uint32_t got = 0;
    FT_STATUS result = FT_OK;
    // What has come is taken as it comes, so a read larger than the queue
    // completes too. Bytes that came before a failure, or before the device
    // vanished, are handed out first, without a wait; the failure is told
    // by the next call that finds nothing to hand out.
    for (;;) {
        SettleAfterLoss(held);
        for (uint32_t part = 1; got < count && part > 0; got += part) {
            part = CopyOut(bytes + got, count - got);
        }
        if (got == 0) {
            result = TakeFailure();
        }
        const uint64_t seen = changes_;
        KeepReceiving();
        if (got == count || result != FT_OK || pendingError_ || deviceLost_ || closing_ ||
            !WaitForChange(held, start, readTimeoutMs_, seen)) {
            break;
        }
    }
    if (closing_ && got == 0 && result == FT_OK) {
        return FT_INVALID_HANDLE;
    }
    *read = got;
    return result;
}

uint32_t Channel::CopyOut(uint8_t *bytes, uint32_t count)
{
    Piece pieces[kCopyPieces];
    uint32_t pieceCount = 0;
    const uint32_t taken = receiver_.Take(bytes, count, pieces, kCopyPieces, &pieceCount);
    if (pieceCount == 0) {
        return taken;
    }
    lock_.unlock();
    for (uint32_t piece = 0; piece < pieceCount; ++piece) {
        std::memcpy(pieces[piece].to, pieces[piece].from, pieces[piece].count);
    }
    lock_.lock();
    receiver_.Copied(pieces, pieceCount);
    return taken;
}

FT_STATUS Channel::BorrowRead(uint32_t wanted, FIFO_RUN *runs, uint32_t maxRuns, uint32_t *runsLent,
                              uint32_t *bytesLent)
{
    MutexLock held(&lock_);
    if (closing_) {
        return FT_INVALID_HANDLE;
    }
    if (receiver_.Lending()) {
        return FT_OTHER_ERROR;
    }
    *runsLent = 0;
    *bytesLent = 0;
    if (wanted == 0) {
        return FT_OK;
    }
    Clock::time_point start{};
    // As a read: what came before a failure, or before the device vanished,
    // is lent first, without a wait, and the failure told once none is left.
    for (;;) {
        SettleAfterLoss(held);
        const uint64_t seen = changes_;
        if (receiver_.CanLend(wanted, maxRuns) || pendingError_ || deviceLost_ || closing_ ||
            !WaitForChange(held, start, readTimeoutMs_, seen)) {
            break;
        }
    }
    *runsLent = receiver_.Lend(wanted, runs, maxRuns, bytesLent);
    const FT_STATUS result = *runsLent == 0 ? TakeFailure() : FT_OK;
    if (closing_ && *runsLent == 0 && result == FT_OK) {
        return FT_INVALID_HANDLE;
    }
    return result;
}

FT_STATUS Channel::ReturnRead()
{
    MutexLock held(&lock_);
    if (closing_) {
        return FT_INVALID_HANDLE;
    }
    receiver_.GiveBack();
    KeepReceiving();
    return FT_OK;
}

} // namespace fifo_libftdi
