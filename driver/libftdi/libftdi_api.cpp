// The driver API over libftdi1 and libusb, so the tool runs on the open Linux
// USB stack without the vendor library. Each entry point checks what it can
// without the channel, holds the channel of the handle, and makes one call.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "channel.h"
#include "device_list.h"
#include "diagnostics.h"
#include "handle_table.h"
#include "provider_limits.h"
#include "thread_annotations.h"

using fifo_libftdi::Channel;

namespace {

// The call on the channel of a handle the adapter gave out and has not
// closed, once its arguments passed their rule (valid), held for the call
// so that a close in another thread waits for it.
template <typename Call> FT_STATUS OnChannel(FT_HANDLE handle, FT_STATUS valid, Call call)
{
    // The use lasts until the return value is worked out, so the channel still counts as in use
    // while call runs, and FT_Close waits for it in AwaitNoUse before freeing the channel.
    const fifo_libftdi::ChannelUse use(handle);
    // The handle is judged before the arguments: a bad latency on a closed handle gives
    // FT_INVALID_HANDLE, not the argument's own error. Call runs only when both have passed, so
    // the lambdas below need no null check on the channel.
    return use.Get() == nullptr ? FT_INVALID_HANDLE : valid != FT_OK ? valid : call(*use.Get());
}

// What the last FT_CreateDeviceInfoList saw; empty before one, so a caller
// that sized its copy by that call is never written past.
fifo_locking::Mutex listLock;
std::vector<FT_DEVICE_LIST_INFO_NODE> deviceList GUARDED_BY(listLock);

} // namespace

extern "C" {

FT_STATUS FT_API FT_OpenEx(void *pArg1, uint32_t flags, FT_HANDLE *pHandle)
{
    // Checked before anything is allocated, so a refused call has nothing to undo.
    const FT_STATUS valid = provider_limits::CheckOpen(pArg1, flags, pHandle);
    if (valid != FT_OK) {
        return valid;
    }
    // The nothrow form turns a failed allocation into a status; an exception must not leave
    // through the C interface.
    Channel *channel = new (std::nothrow) Channel;
    if (channel == nullptr) {
        return FT_INSUFFICIENT_RESOURCES;
    }
    // FT_OPEN_BY_DESCRIPTION makes pArg1 a description; with any other flags that CheckOpen lets
    // through, false is passed instead.
    const FT_STATUS opened =
        channel->Open(static_cast<const char *>(pArg1), flags == FT_OPEN_BY_DESCRIPTION);
    // The channel enters the handle table only after its open succeeded. Until then this function
    // owns it, so a failure deletes it here and leaves *pHandle unwritten.
    if (opened != FT_OK) {
        delete channel;
        return opened;
    }
    *pHandle = fifo_libftdi::AddChannel(channel);
    return FT_OK;
}

FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode)
{
    // Only mode has a rule here; every mask value goes on to the channel. Capturing by reference
    // is enough, as OnChannel runs the lambda before it returns.
    return OnChannel(handle, provider_limits::CheckBitMode(mode),
                     [&](Channel &channel) { return channel.SetBitMode(mask, mode); });
}

FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE handle, uint8_t latency)
{
    return OnChannel(handle, provider_limits::CheckLatency(latency),
                     [&](Channel &channel) { return channel.SetLatencyTimer(latency); });
}

FT_STATUS FT_API FT_SetUSBParameters(FT_HANDLE handle, uint32_t inTransferSize,
                                     uint32_t outTransferSize)
{
    return OnChannel(handle, provider_limits::CheckTransferSizes(inTransferSize, outTransferSize),
                     [&](Channel &channel) {
                         return channel.SetUsbParameters(inTransferSize, outTransferSize);
                     });
}

FT_STATUS FT_API FT_SetResetPipeRetryCount(FT_HANDLE handle, uint32_t)
{
    // The count has no name because it is not used: whatever the caller passes, the channel is
    // asked the same thing, and an unknown handle is still refused.
    return OnChannel(handle, FT_OK,
                     [](Channel &channel) { return channel.SetResetPipeRetryCount(); });
}

FT_STATUS FT_API FT_SetFlowControl(FT_HANDLE handle, uint16_t flowControl, uint8_t xon,
                                   uint8_t xoff)
{
    return OnChannel(handle, provider_limits::CheckFlowControl(flowControl), [&](Channel &channel) {
        return channel.SetFlowControl(flowControl, xon, xoff);
    });
}

FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, uint32_t readTimeout, uint32_t writeTimeout)
{
    return OnChannel(handle, FT_OK, [&](Channel &channel) {
        return channel.SetTimeouts(readTimeout, writeTimeout);
    });
}

FT_STATUS FT_API FT_Purge(FT_HANDLE handle, uint32_t mask)
{
    return OnChannel(handle, provider_limits::CheckPurgeMask(mask),
                     [&](Channel &channel) { return channel.Purge(mask); });
}

FT_STATUS FT_API FT_Close(FT_HANDLE handle)
{
    // Taking the handle out of the table comes first, so that calls arriving later are not added
    // to those waited for below.
    Channel *channel = fifo_libftdi::RemoveChannel(handle);
    if (channel == nullptr) {
        return FT_INVALID_HANDLE;
    }
    // Calls in other threads end their waits now; the channel is freed
    // once the last of them has left it.
    channel->Interrupt();
    fifo_libftdi::AwaitNoUse(channel);
    // The result is kept because the channel is deleted whatever Close returned. A failed close
    // therefore cannot be tried again with the same handle.
    const FT_STATUS closed = channel->Close();
    delete channel;
    return closed;
}

FT_STATUS FT_API FT_GetStatus(FT_HANDLE handle, uint32_t *rxBytes, uint32_t *txBytes,
                              uint32_t *eventStatus)
{
    return OnChannel(
        handle, provider_limits::CheckStatusOutputs(rxBytes, txBytes, eventStatus),
        [&](Channel &channel) { return channel.GetStatus(rxBytes, txBytes, eventStatus); });
}

FT_STATUS FT_API FT_Write(FT_HANDLE handle, void *buffer, uint32_t bytesToWrite,
                          uint32_t *bytesWritten)
{
    return OnChannel(handle, provider_limits::CheckTransfer(buffer, bytesToWrite, bytesWritten),
                     [&](Channel &channel) {
                         // The interface hands over a mutable pointer, but the channel gets it as
                         // const and so only reads from it.
                         return channel.Write(static_cast<const uint8_t *>(buffer), bytesToWrite,
                                              bytesWritten);
                     });
}

FT_STATUS FT_API FT_Read(FT_HANDLE handle, void *buffer, uint32_t bytesToRead,
                         uint32_t *bytesReturned)
{
    return OnChannel(handle, provider_limits::CheckTransfer(buffer, bytesToRead, bytesReturned),
                     [&](Channel &channel) {
                         return channel.Read(static_cast<uint8_t *>(buffer), bytesToRead,
                                             bytesReturned);
                     });
}

FT_STATUS FT_API FT_ReadEE(FT_HANDLE handle, uint32_t wordOffset, uint16_t *value)
{
    return OnChannel(handle, provider_limits::CheckEepromRead(wordOffset, value),
                     [&](Channel &channel) { return channel.ReadEeprom(wordOffset, value); });
}

FT_STATUS FT_API FT_WriteEE(FT_HANDLE handle, uint32_t wordOffset, uint16_t value)
{
    // The rule covers the offset alone, since any 16-bit value may be a word to store.
    return OnChannel(handle, provider_limits::CheckEepromOffset(wordOffset),
                     [&](Channel &channel) { return channel.WriteEeprom(wordOffset, value); });
}

FT_STATUS FT_API FT_EraseEE(FT_HANDLE handle)
{
    return OnChannel(handle, FT_OK, [](Channel &channel) { return channel.EraseEeprom(); });
}

FT_STATUS FT_API FIFO_BorrowRead(FT_HANDLE handle, uint32_t bytesWanted, FIFO_RUN *runs,
                                 uint32_t maxRuns, uint32_t *runsLent, uint32_t *bytesLent)
{
    // bytesWanted is not among the checked arguments, so BorrowRead has to cope with every value
    // of it, zero included.
    return OnChannel(handle, provider_limits::CheckBorrow(runs, maxRuns, runsLent, bytesLent),
                     [&](Channel &channel) {
                         return channel.BorrowRead(bytesWanted, runs, maxRuns, runsLent, bytesLent);
                     });
}

FT_STATUS FT_API FIFO_ReturnRead(FT_HANDLE handle)
{
    return OnChannel(handle, FT_OK, [](Channel &channel) { return channel.ReturnRead(); });
}

FT_STATUS FT_API FT_CreateDeviceInfoList(uint32_t *lpdwNumDevs)
{
    const FT_STATUS valid = provider_limits::CheckListCount(lpdwNumDevs);
    if (valid != FT_OK) {
        return valid;
    }
    // The devices are listed into a local vector, so listLock is not held during the USB work, and
    // a failed listing leaves the earlier list and the caller's count as they were.
    std::vector<FT_DEVICE_LIST_INFO_NODE> entries;
    if (!fifo_libftdi::ListChannels(&entries)) {
        fifo_libftdi::Diagnose("the USB devices could not be listed");
        return FT_OTHER_ERROR;
    }
    // The list and its count are taken under one lock, so the number returned belongs to the list
    // just stored, even when another thread makes a new one right after.
    fifo_locking::MutexLock held(&listLock);
    deviceList = std::move(entries);
    *lpdwNumDevs = static_cast<uint32_t>(deviceList.size());
    return FT_OK;
}

FT_STATUS FT_API FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE *pDest, uint32_t *lpdwNumDevs)
{
    const FT_STATUS valid = provider_limits::CheckListCopy(pDest, lpdwNumDevs);
    if (valid != FT_OK) {
        return valid;
    }
    fifo_locking::MutexLock held(&listLock);
    // The whole list is copied and the count is only written, not read as a limit. pDest must
    // therefore have room for as many entries as the list holds: with three channels listed, three
    // nodes are written.
    std::copy(deviceList.begin(), deviceList.end(), pDest);
    *lpdwNumDevs = static_cast<uint32_t>(deviceList.size());
    return FT_OK;
}

FT_STATUS FT_API FT_GetDeviceInfoDetail(uint32_t dwIndex, uint32_t *lpdwFlags, uint32_t *lpdwType,
                                        uint32_t *lpdwID, uint32_t *lpdwLocId, void *lpSerialNumber,
                                        void *lpDescription, FT_HANDLE *pftHandle)
{
    const FT_STATUS valid = provider_limits::CheckListDetail(
        lpdwFlags, lpdwType, lpdwID, lpdwLocId, lpSerialNumber, lpDescription, pftHandle);
    if (valid != FT_OK) {
        return valid;
    }
    fifo_locking::MutexLock held(&listLock);
    // The index is unsigned, so one comparison is enough: a list of two accepts 0 and 1, and an
    // empty list refuses even 0. No output has been written at this point.
    if (dwIndex >= deviceList.size()) {
        return FT_DEVICE_NOT_FOUND;
    }
    // The reference stays good because the lock is held to the end, and a new listing cannot
    // replace the vector meanwhile.
    const FT_DEVICE_LIST_INFO_NODE &entry = deviceList[dwIndex];
    *lpdwFlags = entry.Flags;
    *lpdwType = entry.Type;
    *lpdwID = entry.ID;
    *lpdwLocId = entry.LocId;
    // The full field is copied, not just the text up to its terminator, so each of the caller's
    // buffers must be at least as large as the field in the node, however short the string.
    std::memcpy(lpSerialNumber, entry.SerialNumber, sizeof entry.SerialNumber);
    std::memcpy(lpDescription, entry.Description, sizeof entry.Description);
    *pftHandle = entry.ftHandle;
    return FT_OK;
}

} // extern "C"
