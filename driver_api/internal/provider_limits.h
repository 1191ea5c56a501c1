// What every provider of the driver API accepts, as the vendor documents it:
// each argument rule once, with the status it gives, so the providers cannot
// drift apart. A provider looks the handle up first (FT_INVALID_HANDLE), then
// applies these, before it touches the device. The table in tests/contract/
// holds every provider to them.
#ifndef FIFO_SETUP_PROVIDER_LIMITS_H
#define FIFO_SETUP_PROVIDER_LIMITS_H

#include <cstdint>

#include "ftd2xx_api.h"

namespace provider_limits {

// FT_OpenEx: the providers open by serial number alone.
inline FT_STATUS CheckOpen(const void *serial, uint32_t flags, const FT_HANDLE *handle)
{
    if (serial == nullptr || handle == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    return flags == FT_OPEN_BY_SERIAL_NUMBER || flags == FT_OPEN_BY_DESCRIPTION ? FT_OK
                                                                                : FT_NOT_SUPPORTED;
}

// FT_SetBitMode: the modes the vendor documents, one bit each beside the
// reset (asynchronous and synchronous bit-bang, MPSSE, MCU host bus, fast
// opto-isolated serial, CBUS bit-bang, synchronous FIFO); any mask.
inline FT_STATUS CheckBitMode(uint8_t mode)
{
    switch (mode) {
    case FT_BITMODE_RESET:
    case 0x01:
    case 0x02:
    case 0x04:
    case 0x08:
    case 0x10:
    case 0x20:
    case FT_BITMODE_SYNC_FIFO:
        return FT_OK;
    default:
        return FT_INVALID_PARAMETER;
    }
}

// FT_SetLatencyTimer: 2 to 255 ms.
inline FT_STATUS CheckLatency(uint8_t latencyMs)
{
    return latencyMs >= 2 ? FT_OK : FT_INVALID_PARAMETER;
}

// FT_SetUSBParameters: each size a multiple of 64 from 64 to 64 KiB.
inline FT_STATUS CheckTransferSizes(uint32_t inSize, uint32_t outSize)
{
    const auto valid = [](uint32_t size) { return size >= 64 && size <= 65536 && size % 64 == 0; };
    return valid(inSize) && valid(outSize) ? FT_OK : FT_INVALID_PARAMETER;
}

// FT_SetFlowControl: one of the four handshakes; xon and xoff are any byte.
inline FT_STATUS CheckFlowControl(uint16_t flowControl)
{
    return flowControl == FT_FLOW_NONE || flowControl == FT_FLOW_RTS_CTS ||
                   flowControl == FT_FLOW_DTR_DSR || flowControl == FT_FLOW_XON_XOFF
               ? FT_OK
               : FT_INVALID_PARAMETER;
}

// FT_SetTimeouts has no rule: both are DWORD milliseconds, and every value,
// 0x80000000 and 0xFFFFFFFF too, is a time to wait.

// FT_Purge: receive, transmit or both, and no other bit.
inline FT_STATUS CheckPurgeMask(uint32_t mask)
{
    return mask != 0 && (mask & ~(FT_PURGE_RX | FT_PURGE_TX)) == 0 ? FT_OK : FT_INVALID_PARAMETER;
}

// FT_GetStatus: all three counts are written.
inline FT_STATUS CheckStatusOutputs(const uint32_t *rxBytes, const uint32_t *txBytes,
                                    const uint32_t *eventStatus)
{
    return rxBytes != nullptr && txBytes != nullptr && eventStatus != nullptr
               ? FT_OK
               : FT_INVALID_PARAMETER;
}

// FT_Read and FT_Write: the count is written back; the buffer may be null
// only for zero bytes. Any count is valid, zero included.
inline FT_STATUS CheckTransfer(const void *buffer, uint32_t count, const uint32_t *done)
{
    return done != nullptr && (buffer != nullptr || count == 0) ? FT_OK : FT_INVALID_PARAMETER;
}

// FT_ReadEE and FT_WriteEE: a word offset the request can carry (16 bits);
// a read writes its word back. A device may refuse offsets past its EEPROM.
inline FT_STATUS CheckEepromOffset(uint32_t wordOffset)
{
    return wordOffset <= 0xFFFF ? FT_OK : FT_INVALID_PARAMETER;
}
inline FT_STATUS CheckEepromRead(uint32_t wordOffset, const uint16_t *value)
{
    return value != nullptr ? CheckEepromOffset(wordOffset) : FT_INVALID_PARAMETER;
}

// FIFO_BorrowRead: the runs and both counts are written, and at least one
// run fits; wanting nothing lends nothing, at once.
inline FT_STATUS CheckBorrow(const FIFO_RUN *runs, uint32_t maxRuns, const uint32_t *runsLent,
                             const uint32_t *bytesLent)
{
    return runs != nullptr && maxRuns != 0 && runsLent != nullptr && bytesLent != nullptr
               ? FT_OK
               : FT_INVALID_PARAMETER;
}

// The device list: each call writes its count back; FT_GetDeviceInfoList
// copies into pDest, and FT_GetDeviceInfoDetail writes every output, none
// of which may be null (the vendor documents each as required). The list's
// own rules (its snapshot, an index past its end) are each provider's, the
// same in all.
inline FT_STATUS CheckListCount(const uint32_t *count)
{
    return count != nullptr ? FT_OK : FT_INVALID_PARAMETER;
}
inline FT_STATUS CheckListCopy(const FT_DEVICE_LIST_INFO_NODE *destination, const uint32_t *count)
{
    return destination != nullptr ? CheckListCount(count) : FT_INVALID_PARAMETER;
}
inline FT_STATUS CheckListDetail(const uint32_t *flags, const uint32_t *type, const uint32_t *id,
                                 const uint32_t *locId, const void *serial, const void *description,
                                 const FT_HANDLE *handle)
{
    return flags != nullptr && type != nullptr && id != nullptr && locId != nullptr &&
                   serial != nullptr && description != nullptr && handle != nullptr
               ? FT_OK
               : FT_INVALID_PARAMETER;
}

} // namespace provider_limits

#endif
