// The chip-to-host side: one asynchronous IN transfer at a time, its packets
// stripped of the two modem-status bytes the chip puts in front of each, the
// data kept until the caller reads it. Polling never blocks.
#include <cstring>
#include <ctime>

#include "adapter_link.h"

namespace fifo_libftdi {

namespace {

const uint32_t kStatusBytes = 2;

void Append(Link *link, const uint8_t *data, uint32_t count)
{
    if (link->receivedStart + link->receivedCount + count > kReceiveCapacity) {
        std::memmove(link->received, link->received + link->receivedStart, link->receivedCount);
        link->receivedStart = 0;
    }
    std::memcpy(link->received + link->receivedStart + link->receivedCount, data, count);
    link->receivedCount += count;
}

void LIBUSB_CALL OnInTransfer(libusb_transfer *transfer)
{
    Link *link = static_cast<Link *>(transfer->user_data);
    link->inFlight = false;
    // Data that was on its way when the receive side was purged is dropped.
    const bool purged = link->discardInFlight;
    link->discardInFlight = false;
    if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE) {
        link->deviceLost = true;
        return;
    }
    if (transfer->status == LIBUSB_TRANSFER_ERROR || transfer->status == LIBUSB_TRANSFER_STALL) {
        link->transferFailed = true;
        return;
    }
    if (purged || (transfer->status != LIBUSB_TRANSFER_COMPLETED &&
                   transfer->status != LIBUSB_TRANSFER_TIMED_OUT)) {
        return;
    }
    const uint32_t packetSize =
        link->context.max_packet_size > kStatusBytes ? link->context.max_packet_size : 64;
    const uint32_t length = static_cast<uint32_t>(transfer->actual_length);
    for (uint32_t offset = 0; offset < length; offset += packetSize) {
        const uint32_t packet = length - offset < packetSize ? length - offset : packetSize;
        if (packet > kStatusBytes) {
            Append(link, transfer->buffer + offset + kStatusBytes, packet - kStatusBytes);
        }
    }
}

FT_STATUS SubmitIfRoom(Link *link)
{
    if (link->deviceLost) {
        return FT_IO_ERROR;
    }
    if (link->inFlight || kReceiveCapacity - link->receivedCount < link->inTransferSize) {
        return FT_OK;
    }
    if (link->inTransfer == nullptr) {
        link->inTransfer = libusb_alloc_transfer(0);
        if (link->inTransfer == nullptr) {
            return FT_INSUFFICIENT_RESOURCES;
        }
    }
    libusb_fill_bulk_transfer(link->inTransfer, link->context.usb_dev,
                              static_cast<unsigned char>(link->context.out_ep), link->inData,
                              static_cast<int>(link->inTransferSize), OnInTransfer, link, 0);
    const int submitted = libusb_submit_transfer(link->inTransfer);
    if (submitted != LIBUSB_SUCCESS) {
        if (submitted == LIBUSB_ERROR_NO_DEVICE) {
            link->deviceLost = true;
        }
        return FT_IO_ERROR;
    }
    link->inFlight = true;
    return FT_OK;
}

FT_STATUS HandleEvents(Link *link, timeval *wait)
{
    if (libusb_handle_events_timeout_completed(link->context.usb_ctx, wait, nullptr) != 0) {
        return FT_IO_ERROR;
    }
    if (link->transferFailed) {
        link->transferFailed = false;
        return FT_IO_ERROR;
    }
    return link->deviceLost ? FT_IO_ERROR : FT_OK;
}

uint64_t NowMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

} // namespace

FT_STATUS PollReceive(Link *link)
{
    const FT_STATUS submitted = SubmitIfRoom(link);
    if (submitted != FT_OK) {
        return submitted;
    }
    timeval noWait{0, 0};
    return HandleEvents(link, &noWait);
}

FT_STATUS WaitReceive(Link *link, uint32_t count, uint32_t timeoutMs)
{
    const uint64_t start = NowMilliseconds();
    while (link->receivedCount < count) {
        const FT_STATUS submitted = SubmitIfRoom(link);
        if (submitted != FT_OK) {
            return submitted;
        }
        if (!link->inFlight) {
            return FT_OK; // buffer full; the caller takes what is there
        }
        const uint64_t elapsed = NowMilliseconds() - start;
        if (timeoutMs != 0 && elapsed >= timeoutMs) {
            return FT_OK;
        }
        timeval slice{0, 10000};
        const FT_STATUS handled = HandleEvents(link, &slice);
        if (handled != FT_OK) {
            return handled;
        }
    }
    return FT_OK;
}

uint32_t TakeReceived(Link *link, uint8_t *buffer, uint32_t count)
{
    const uint32_t taken = count < link->receivedCount ? count : link->receivedCount;
    if (taken == 0) {
        return 0;
    }
    std::memcpy(buffer, link->received + link->receivedStart, taken);
    link->receivedStart += taken;
    link->receivedCount -= taken;
    if (link->receivedCount == 0) {
        link->receivedStart = 0;
    }
    return taken;
}

void DiscardReceived(Link *link)
{
    link->receivedStart = 0;
    link->receivedCount = 0;
    if (link->inFlight) {
        link->discardInFlight = true;
    }
}

void StopReceive(Link *link)
{
    if (link->inTransfer == nullptr) {
        return;
    }
    if (link->inFlight && libusb_cancel_transfer(link->inTransfer) == LIBUSB_SUCCESS) {
        const uint64_t start = NowMilliseconds();
        while (link->inFlight && NowMilliseconds() - start < 1000) {
            timeval slice{0, 10000};
            if (libusb_handle_events_timeout_completed(link->context.usb_ctx, &slice, nullptr) !=
                0) {
                break;
            }
        }
    }
    // A transfer that never came back must not be freed under libusb.
    if (!link->inFlight) {
        libusb_free_transfer(link->inTransfer);
    }
    link->inTransfer = nullptr;
    link->inFlight = false;
}

} // namespace fifo_libftdi
