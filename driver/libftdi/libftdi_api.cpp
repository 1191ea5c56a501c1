// The driver API over libftdi1 and libusb, so the tool runs on the open Linux
// USB stack without the vendor library.
#include <chrono>
#include <new>

#include "adapter_link.h"

using fifo_libftdi::Link;

namespace {

FT_STATUS Checked(int libftdiResult) { return libftdiResult < 0 ? FT_IO_ERROR : FT_OK; }

bool Lost(Link *link)
{
    std::lock_guard<std::mutex> held(link->lock);
    return link->deviceLost;
}

// The status of a control request libftdi made. A failed one may be the
// first sign that the device is gone: usbfs then answers every request with
// ENODEV, and every later call must fail at once, including those that send
// nothing to the chip.
FT_STATUS Requested(Link *link, const char *what, int libftdiResult)
{
    if (libftdiResult >= 0) {
        return FT_OK;
    }
    fifo_libftdi::Diagnose("the %s request failed: %s", what,
                           ftdi_get_error_string(&link->context));
    if (libusb_kernel_driver_active(link->context.usb_dev, link->context.interface) ==
        LIBUSB_ERROR_NO_DEVICE) {
        std::lock_guard<std::mutex> held(link->lock);
        link->deviceLost = true;
    }
    return FT_IO_ERROR;
}

// The link of a handle the adapter gave out, when its device is still there.
FT_STATUS Usable(FT_HANDLE handle, Link **link)
{
    *link = fifo_libftdi::LinkForHandle(handle);
    if (*link == nullptr) {
        return FT_INVALID_HANDLE;
    }
    return Lost(*link) ? FT_IO_ERROR : FT_OK;
}

bool IsValidTransferSize(uint32_t size) { return size >= 64 && size <= 65536 && size % 64 == 0; }

} // namespace

extern "C" {

FT_STATUS FT_API FT_OpenEx(void *pArg1, uint32_t flags, FT_HANDLE *pHandle)
{
    if (pArg1 == nullptr || pHandle == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    if (flags != FT_OPEN_BY_SERIAL_NUMBER) {
        return FT_NOT_SUPPORTED;
    }
    Link *link = new (std::nothrow) Link;
    if (link == nullptr) {
        return FT_INSUFFICIENT_RESOURCES;
    }
    if (ftdi_init(&link->context) < 0) {
        fifo_libftdi::Diagnose("USB could not be initialised: %s",
                               ftdi_get_error_string(&link->context));
        ftdi_deinit(&link->context);
        delete link;
        return FT_DEVICE_NOT_FOUND;
    }
    // libftdi times its control requests with these; the caller's timeouts
    // are kept apart for the data waits.
    link->context.usb_read_timeout = fifo_libftdi::kControlTimeoutMs;
    link->context.usb_write_timeout = fifo_libftdi::kControlTimeoutMs;
    link->context.module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    FT_STATUS opened = fifo_libftdi::OpenBySerial(link, static_cast<const char *>(pArg1));
    if (opened == FT_OK) {
        opened = fifo_libftdi::StartLink(link);
        if (opened != FT_OK) {
            fifo_libftdi::StopLink(link);
            ftdi_usb_close(&link->context);
        }
    }
    if (opened != FT_OK) {
        ftdi_deinit(&link->context);
        delete link;
        return opened;
    }
    *pHandle = fifo_libftdi::AddLink(link);
    return FT_OK;
}

FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode)
{
    Link *link = nullptr;
    const FT_STATUS usable = Usable(handle, &link);
    if (usable != FT_OK) {
        return usable;
    }
    return Requested(link, "bit-mode", ftdi_set_bitmode(&link->context, mask, mode));
}

FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE handle, uint8_t latency)
{
    Link *link = nullptr;
    const FT_STATUS usable = Usable(handle, &link);
    if (usable != FT_OK) {
        return usable;
    }
    if (latency < 2) {
        return FT_INVALID_PARAMETER;
    }
    return Requested(link, "latency-timer", ftdi_set_latency_timer(&link->context, latency));
}

FT_STATUS FT_API FT_SetUSBParameters(FT_HANDLE handle, uint32_t inTransferSize,
                                     uint32_t outTransferSize)
{
    Link *link = nullptr;
    const FT_STATUS usable = Usable(handle, &link);
    if (usable != FT_OK) {
        return usable;
    }
    if (!IsValidTransferSize(inTransferSize) || !IsValidTransferSize(outTransferSize)) {
        return FT_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> held(link->lock);
    // Transfers in flight keep their size; the next ones take the new one.
    link->inTransferSize = inTransferSize;
    link->outTransferSize = outTransferSize;
    return FT_OK;
}

FT_STATUS FT_API FT_SetResetPipeRetryCount(FT_HANDLE handle, uint32_t count)
{
    (void)count; // libusb has no pipe-retry setting; nothing to do on this stack
    Link *link = nullptr;
    return Usable(handle, &link);
}

FT_STATUS FT_API FT_SetFlowControl(FT_HANDLE handle, uint16_t flowControl, uint8_t xon,
                                   uint8_t xoff)
{
    Link *link = nullptr;
    const FT_STATUS usable = Usable(handle, &link);
    if (usable != FT_OK) {
        return usable;
    }
    switch (flowControl) {
    case FT_FLOW_NONE:
        return Requested(link, "flow-control",
                         ftdi_setflowctrl(&link->context, SIO_DISABLE_FLOW_CTRL));
    case FT_FLOW_RTS_CTS:
        return Requested(link, "flow-control", ftdi_setflowctrl(&link->context, SIO_RTS_CTS_HS));
    case FT_FLOW_DTR_DSR:
        return Requested(link, "flow-control", ftdi_setflowctrl(&link->context, SIO_DTR_DSR_HS));
    case FT_FLOW_XON_XOFF:
        return Requested(link, "flow-control", ftdi_setflowctrl_xonxoff(&link->context, xon, xoff));
    default:
        return FT_INVALID_PARAMETER;
    }
}

FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, uint32_t readTimeout, uint32_t writeTimeout)
{
    Link *link = nullptr;
    const FT_STATUS usable = Usable(handle, &link);
    if (usable != FT_OK) {
        return usable;
    }
    if (readTimeout > INT32_MAX || writeTimeout > INT32_MAX) {
        return FT_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> held(link->lock);
    link->readTimeoutMs = readTimeout;
    link->writeTimeoutMs = writeTimeout;
    return FT_OK;
}

FT_STATUS FT_API FT_Purge(FT_HANDLE handle, uint32_t mask)
{
    Link *link = nullptr;
    const FT_STATUS usable = Usable(handle, &link);
    if (usable != FT_OK) {
        return usable;
    }
    if (mask == 0 || (mask & ~(FT_PURGE_RX | FT_PURGE_TX)) != 0) {
        return FT_INVALID_PARAMETER;
    }
    FT_STATUS result = FT_OK;
    if ((mask & FT_PURGE_RX) != 0) {
        {
            std::unique_lock<std::mutex> held(link->lock);
            fifo_libftdi::PauseReceive(link, held);
        }
        // tciflush empties the chip's chip-to-host FIFO; the older purge call
        // of the same name in libftdi empties the other direction.
        result = Requested(link, "receive purge", ftdi_tciflush(&link->context));
        std::unique_lock<std::mutex> held(link->lock);
        fifo_libftdi::RestartReceive(link, held);
    }
    if ((mask & FT_PURGE_TX) != 0) {
        {
            std::unique_lock<std::mutex> held(link->lock);
            fifo_libftdi::DiscardTransmit(link, held);
        }
        if (Requested(link, "transmit purge", ftdi_tcoflush(&link->context)) != FT_OK) {
            result = FT_IO_ERROR;
        }
    }
    return result;
}

FT_STATUS FT_API FT_Close(FT_HANDLE handle)
{
    Link *link = fifo_libftdi::RemoveLink(handle);
    if (link == nullptr) {
        return FT_INVALID_HANDLE;
    }
    fifo_libftdi::StopLink(link);
    // Releasing the interface gives the channel back to the kernel's serial
    // driver, as the detach mode asks.
    const int closed = ftdi_usb_close(&link->context);
    ftdi_deinit(&link->context);
    delete link;
    return Checked(closed);
}

namespace {

// The failure a transfer left, once; a lost device, every time once what
// it delivered before it went has been read.
FT_STATUS TakeFailure(Link *link)
{
    if (link->pendingError) {
        link->pendingError = false;
        return FT_IO_ERROR;
    }
    if (link->deviceLost && link->received.Count() == 0) {
        return FT_IO_ERROR;
    }
    return FT_OK;
}

// How long a status call waits for news when nothing changed since the
// last one, so a caller polling in a loop leaves the processor to the
// transfers it waits for.
const auto kQuietStatusWait = std::chrono::microseconds(250);

} // namespace

FT_STATUS FT_API FT_GetStatus(FT_HANDLE handle, uint32_t *rxBytes, uint32_t *txBytes,
                              uint32_t *eventStatus)
{
    Link *link = fifo_libftdi::LinkForHandle(handle);
    if (link == nullptr) {
        return FT_INVALID_HANDLE;
    }
    if (rxBytes == nullptr || txBytes == nullptr || eventStatus == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    std::unique_lock<std::mutex> held(link->lock);
    if (link->changes == link->statusSeen) {
        const uint64_t before = link->changes;
        link->changed.wait_for(held, kQuietStatusWait, [&] { return link->changes != before; });
    }
    link->statusSeen = link->changes;
    const FT_STATUS failure = TakeFailure(link);
    fifo_libftdi::KeepReceiving(link, held);
    if (failure != FT_OK) {
        return failure;
    }
    *rxBytes = link->received.Count();
    *txBytes = link->queued.Count() + link->outFlightBytes;
    *eventStatus = 0;
    return FT_OK;
}

FT_STATUS FT_API FT_Write(FT_HANDLE handle, void *buffer, uint32_t bytesToWrite,
                          uint32_t *bytesWritten)
{
    Link *link = fifo_libftdi::LinkForHandle(handle);
    if (link == nullptr) {
        return FT_INVALID_HANDLE;
    }
    if (bytesWritten == nullptr || (buffer == nullptr && bytesToWrite != 0)) {
        return FT_INVALID_PARAMETER;
    }
    std::unique_lock<std::mutex> held(link->lock);
    if (link->deviceLost) {
        return FT_IO_ERROR;
    }
    const FT_STATUS failure = TakeFailure(link);
    if (failure != FT_OK) {
        return failure;
    }
    if (!fifo_libftdi::MakeRoomForBlock(link, bytesToWrite)) {
        return FT_INSUFFICIENT_RESOURCES;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    const auto start = std::chrono::steady_clock::now();
    uint32_t queued = 0;
    for (;;) {
        queued += link->queued.Put(bytes + queued, bytesToWrite - queued);
        fifo_libftdi::KeepTransmitting(link);
        if (queued == bytesToWrite || link->deviceLost ||
            !fifo_libftdi::WaitForChange(link, held, start, link->writeTimeoutMs)) {
            break;
        }
    }
    *bytesWritten = queued;
    return link->deviceLost ? FT_IO_ERROR : FT_OK;
}

FT_STATUS FT_API FT_Read(FT_HANDLE handle, void *buffer, uint32_t bytesToRead,
                         uint32_t *bytesReturned)
{
    Link *link = fifo_libftdi::LinkForHandle(handle);
    if (link == nullptr) {
        return FT_INVALID_HANDLE;
    }
    if (bytesReturned == nullptr || (buffer == nullptr && bytesToRead != 0)) {
        return FT_INVALID_PARAMETER;
    }
    std::unique_lock<std::mutex> held(link->lock);
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    const auto start = std::chrono::steady_clock::now();
    uint32_t got = 0;
    FT_STATUS result = FT_OK;
    // What has come is taken as it comes, so a read larger than the queue
    // completes too. Bytes that came before a failure are handed out first;
    // the failure is told by the next call that finds nothing to hand out.
    for (;;) {
        got += link->received.Take(bytes + got, bytesToRead - got);
        if (got == 0) {
            result = TakeFailure(link);
        }
        fifo_libftdi::KeepReceiving(link, held);
        if (got == bytesToRead || result != FT_OK || link->pendingError || link->deviceLost ||
            !fifo_libftdi::WaitForChange(link, held, start, link->readTimeoutMs)) {
            break;
        }
    }
    *bytesReturned = got;
    return result;
}

} // extern "C"
