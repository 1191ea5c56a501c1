// The host-to-chip side: FT_Write hands its bytes to a queue, and one OUT
// transfer at a time carries them to the chip. A byte counts as pending
// until the transfer that carries it is done, so a count of 0 means the
// chip has taken everything written.
#include <cstring>

#include "adapter_link.h"

namespace fifo_libftdi {

namespace {

void LIBUSB_CALL OnOutTransfer(libusb_transfer *transfer)
{
    Link *link = static_cast<Link *>(transfer->user_data);
    std::lock_guard<std::mutex> held(link->lock);
    link->outFlight = false;
    link->outFlightBytes = 0;
    ++link->changes;
    if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE) {
        link->deviceLost = true;
    } else if (transfer->status != LIBUSB_TRANSFER_COMPLETED &&
               transfer->status != LIBUSB_TRANSFER_CANCELLED) {
        Diagnose("a transfer to the chip failed; its %d bytes are lost", transfer->length);
        link->pendingError = true;
    }
    KeepTransmitting(link);
    link->changed.notify_all();
}

} // namespace

uint32_t QueueForTransmit(Link *link, const uint8_t *data, uint32_t count)
{
    const uint32_t room = kTransmitCapacity - link->queuedCount;
    const uint32_t taken = count < room ? count : room;
    const uint32_t end = (link->queuedStart + link->queuedCount) % kTransmitCapacity;
    const uint32_t first = taken < kTransmitCapacity - end ? taken : kTransmitCapacity - end;
    std::memcpy(link->queued.get() + end, data, first);
    std::memcpy(link->queued.get(), data + first, taken - first);
    link->queuedCount += taken;
    return taken;
}

void KeepTransmitting(Link *link)
{
    if (link->outFlight || link->queuedCount == 0 || link->deviceLost) {
        return;
    }
    uint32_t length =
        link->queuedCount < link->outTransferSize ? link->queuedCount : link->outTransferSize;
    const uint32_t untilEnd = kTransmitCapacity - link->queuedStart;
    if (length > untilEnd) {
        length = untilEnd;
    }
    std::memcpy(link->out->buffer, link->queued.get() + link->queuedStart, length);
    libusb_fill_bulk_transfer(link->out, link->context.usb_dev,
                              static_cast<unsigned char>(link->context.in_ep), link->out->buffer,
                              static_cast<int>(length), OnOutTransfer, link, 0);
    const int submitted = libusb_submit_transfer(link->out);
    if (submitted != LIBUSB_SUCCESS) {
        link->deviceLost = submitted == LIBUSB_ERROR_NO_DEVICE;
        link->pendingError = !link->deviceLost;
        link->queuedCount = 0;
        return;
    }
    link->queuedStart = (link->queuedStart + length) % kTransmitCapacity;
    link->queuedCount -= length;
    link->outFlight = true;
    link->outFlightBytes = length;
}

void DiscardTransmit(Link *link, std::unique_lock<std::mutex> &held)
{
    link->queuedCount = 0;
    link->queuedStart = 0;
    if (link->outFlight) {
        libusb_cancel_transfer(link->out);
    }
    const auto start = std::chrono::steady_clock::now();
    while (link->outFlight &&
           WaitForChange(link, held, start, static_cast<uint32_t>(kControlTimeoutMs))) {
    }
}

} // namespace fifo_libftdi
