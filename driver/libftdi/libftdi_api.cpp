// The driver API over libftdi1 and libusb, so the tool runs on the open Linux
// USB stack without the vendor library.
#include "adapter_link.h"

using fifo_libftdi::Link;

namespace {

FT_STATUS Checked(int libftdiResult) { return libftdiResult < 0 ? FT_IO_ERROR : FT_OK; }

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
    Link *link = fifo_libftdi::ClaimLink();
    if (link == nullptr) {
        return FT_INSUFFICIENT_RESOURCES;
    }
    if (ftdi_init(&link->context) < 0) {
        fifo_libftdi::Diagnose("USB could not be initialised: %s",
                               ftdi_get_error_string(&link->context));
        ftdi_deinit(&link->context);
        fifo_libftdi::FreeLink(link);
        return FT_DEVICE_NOT_FOUND;
    }
    const FT_STATUS opened = fifo_libftdi::OpenBySerial(link, static_cast<const char *>(pArg1));
    if (opened != FT_OK) {
        ftdi_deinit(&link->context);
        fifo_libftdi::FreeLink(link);
        return opened;
    }
    *pHandle = static_cast<FT_HANDLE>(link);
    return FT_OK;
}

FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode)
{
    Link *link = fifo_libftdi::LinkForHandle(handle);
    if (link == nullptr) {
        return FT_INVALID_HANDLE;
    }
    return Checked(ftdi_set_bitmode(&link->context, mask, mode));
}

FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE handle, uint8_t latency)
{
    Link *link = fifo_libftdi::LinkForHandle(handle);
    if (link == nullptr) {
        return FT_INVALID_HANDLE;
    }
    if (latency < 2) {
        return FT_INVALID_PARAMETER;
    }
    return Checked(ftdi_set_latency_timer(&link->context, latency));
}

FT_STATUS FT_API FT_SetUSBParameters(FT_HANDLE handle, uint32_t inTransferSize,
                                     uint32_t outTransferSize)
{
    Link *link = fifo_libftdi::LinkForHandle(handle);
    if (link == nullptr) {
        return FT_INVALID_HANDLE;
    }
    if (!IsValidTransferSize(inTransferSize) || !IsValidTransferSize(outTransferSize)) {
        return FT_INVALID_PARAMETER;
    }
    if (ftdi_read_data_set_chunksize(&link->context, inTransferSize) < 0 ||
        ftdi_write_data_set_chunksize(&link->context, outTransferSize) < 0) {
        return FT_IO_ERROR;
    }
    link->inTransferSize = inTransferSize < fifo_libftdi::kMaxInTransfer
                               ? inTransferSize
                               : fifo_libftdi::kMaxInTransfer;
    return FT_OK;
}

FT_STATUS FT_API FT_SetResetPipeRetryCount(FT_HANDLE handle, uint32_t count)
{
    (void)count; // libusb has no pipe-retry setting; nothing to do on this stack
    return fifo_libftdi::LinkForHandle(handle) == nullptr ? FT_INVALID_HANDLE : FT_OK;
}

FT_STATUS FT_API FT_SetFlowControl(FT_HANDLE handle, uint16_t flowControl, uint8_t xon,
                                   uint8_t xoff)
{
    Link *link = fifo_libftdi::LinkForHandle(handle);
    if (link == nullptr) {
        return FT_INVALID_HANDLE;
    }
    switch (flowControl) {
    case FT_FLOW_NONE:
        return Checked(ftdi_setflowctrl(&link->context, SIO_DISABLE_FLOW_CTRL));
    case FT_FLOW_RTS_CTS:
        return Checked(ftdi_setflowctrl(&link->context, SIO_RTS_CTS_HS));
    case FT_FLOW_DTR_DSR:
        return Checked(ftdi_setflowctrl(&link->context, SIO_DTR_DSR_HS));
    case FT_FLOW_XON_XOFF:
        return Checked(ftdi_setflowctrl_xonxoff(&link->context, xon, xoff));
    default:
        return FT_INVALID_PARAMETER;
    }
}

FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, uint32_t readTimeout, uint32_t writeTimeout)
{
    Link *link = fifo_libftdi::LinkForHandle(handle);
    if (link == nullptr) {
        return FT_INVALID_HANDLE;
    }
    if (readTimeout > INT32_MAX || writeTimeout > INT32_MAX) {
        return FT_INVALID_PARAMETER;
    }
    // libusb reads 0 as no time limit.
    link->context.usb_read_timeout = static_cast<int>(readTimeout);
    link->context.usb_write_timeout = static_cast<int>(writeTimeout);
    return FT_OK;
}

FT_STATUS FT_API FT_Purge(FT_HANDLE handle, uint32_t mask)
{
    Link *link = fifo_libftdi::LinkForHandle(handle);
    if (link == nullptr) {
        return FT_INVALID_HANDLE;
    }
    if (mask == 0 || (mask & ~(FT_PURGE_RX | FT_PURGE_TX)) != 0) {
        return FT_INVALID_PARAMETER;
    }
    FT_STATUS result = FT_OK;
    if ((mask & FT_PURGE_RX) != 0) {
        // tciflush empties the chip's chip-to-host FIFO; the older purge call
        // of the same name in libftdi empties the other direction.
        fifo_libftdi::DiscardReceived(link);
        if (ftdi_tciflush(&link->context) < 0) {
            result = FT_IO_ERROR;
        }
    }
    if ((mask & FT_PURGE_TX) != 0 && ftdi_tcoflush(&link->context) < 0) {
        result = FT_IO_ERROR;
    }
    return result;
}

FT_STATUS FT_API FT_Close(FT_HANDLE handle)
{
    Link *link = fifo_libftdi::LinkForHandle(handle);
    if (link == nullptr) {
        return FT_INVALID_HANDLE;
    }
    fifo_libftdi::StopReceive(link);
    const int closed = ftdi_usb_close(&link->context);
    ftdi_deinit(&link->context);
    fifo_libftdi::FreeLink(link);
    return Checked(closed);
}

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
    const FT_STATUS polled = fifo_libftdi::PollReceive(link);
    if (polled != FT_OK) {
        return polled;
    }
    *rxBytes = link->receivedCount;
    *txBytes = 0; // writes complete before FT_Write returns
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
    if (bytesWritten == nullptr || (buffer == nullptr && bytesToWrite != 0) ||
        bytesToWrite > INT32_MAX) {
        return FT_INVALID_PARAMETER;
    }
    if (bytesToWrite == 0) {
        *bytesWritten = 0;
        return FT_OK;
    }
    const int written = ftdi_write_data(&link->context, static_cast<const unsigned char *>(buffer),
                                        static_cast<int>(bytesToWrite));
    if (written < 0) {
        return FT_IO_ERROR;
    }
    *bytesWritten = static_cast<uint32_t>(written);
    return FT_OK;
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
    const FT_STATUS waited = fifo_libftdi::WaitReceive(
        link, bytesToRead, static_cast<uint32_t>(link->context.usb_read_timeout));
    *bytesReturned = fifo_libftdi::TakeReceived(link, static_cast<uint8_t *>(buffer), bytesToRead);
    return waited;
}

} // extern "C"
