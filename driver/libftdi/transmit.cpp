// The host-to-chip side: FT_Write hands its bytes to a queue, and one OUT
// transfer at a time carries them to the chip. A byte counts as pending
// until the transfer that carries it is done, so a count of 0 means the
// chip has taken everything written.
#include "adapter_link.h"

namespace fifo_libftdi {

namespace {

// Frees the single transfer for the next bytes, notes how it ended, and sends on what was queued
// meanwhile. A cancelled transfer sets no error, since DiscardTransmit asks for that.
void LIBUSB_CALL OnOutTransfer(libusb_transfer *transfer)
{
    Link *link = static_cast<Link *>(transfer->user_data);
    std::unique_lock<std::mutex> held(link->lock);
    link->outFlightBytes = 0;
    ++link->changes;
    if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE) {
        link->deviceLost = true;
    } else if (transfer->status != LIBUSB_TRANSFER_COMPLETED &&
               transfer->status != LIBUSB_TRANSFER_CANCELLED) {
        Diagnose("a transfer to the chip failed; %d of its %d bytes are lost",
                 transfer->length - transfer->actual_length, transfer->length);
        link->pendingError = true;
        if (transfer->status == LIBUSB_TRANSFER_STALL) {
            const unsigned char endpoint = transfer->endpoint;
            // Clearing the halt blocks on a request to the device, so the lock is let go
            // meanwhile.
            held.unlock();
            libusb_clear_halt(transfer->dev_handle, endpoint);
            held.lock();
        }
    }
    KeepTransmitting(link);
    link->changed.notify_all();
}

} // namespace

// Starts the next transfer if none is under way; call it with the link's lock held.
void KeepTransmitting(Link *link)
{
    if (link->outFlightBytes != 0 || link->queued.Count() == 0 || link->deviceLost) {
        return;
    }
    const uint32_t length = link->queued.Take(
        link->out->buffer,
        link->outTransferSize < kMaxOutTransfer ? link->outTransferSize : kMaxOutTransfer);
    libusb_fill_bulk_transfer(link->out, link->context.usb_dev,
                              static_cast<unsigned char>(link->context.in_ep), link->out->buffer,
                              static_cast<int>(length), OnOutTransfer, link, 0);
    const int submitted = libusb_submit_transfer(link->out);
    if (submitted != LIBUSB_SUCCESS) {
        // deviceLost was false on the way here, so this cannot clear it. outFlightBytes is still 0
        // and the queue is emptied, so nobody waits for bytes that will not leave.
        link->deviceLost = submitted == LIBUSB_ERROR_NO_DEVICE;
        link->pendingError = !link->deviceLost;
        link->queued.Clear();
        return;
    }
    // OnOutTransfer takes the lock before it zeroes this, so the count is in place first.
    link->outFlightBytes = length;
}

void DrainTransmit(Link *link, std::unique_lock<std::mutex> &held)
{
    const auto start = std::chrono::steady_clock::now();
    // start is taken once, so every round of the wait counts from the same moment. A lost device
    // ends it, as its bytes can no longer go.
    while (!link->deviceLost && (link->queued.Count() != 0 || link->outFlightBytes != 0) &&
           WaitForChange(link, held, start, kCloseDrainMs)) {
    }
}

bool MakeRoomForBlock(Link *link, uint32_t bytes)
{
    const uint32_t wanted = bytes > kTransmitCapacity ? bytes : kTransmitCapacity;
    // The queue is resized only when nothing is pending, and left alone when it already has the
    // wanted size.
    if (link->queued.Count() != 0 || link->outFlightBytes != 0 ||
        link->queued.Capacity() == wanted) {
        return true;
    }
    return link->queued.Allocate(wanted);
}

void DiscardTransmit(Link *link, std::unique_lock<std::mutex> &held)
{
    // Emptied before the cancel, so that the KeepTransmitting call in OnOutTransfer finds nothing
    // to send.
    link->queued.Clear();
    if (link->outFlightBytes != 0) {
        libusb_cancel_transfer(link->out);
    }
    const auto start = std::chrono::steady_clock::now();
    // The cancel is only a request; outFlightBytes falls to 0 when OnOutTransfer runs.
    while (link->outFlightBytes != 0 &&
           WaitForChange(link, held, start, static_cast<uint32_t>(kControlTimeoutMs))) {
    }
}

} // namespace fifo_libftdi
