// The chip-to-host side: IN transfers kept in flight all the time, each a
// whole number of packets so that a full packet always fits, their packets
// stripped of the two modem-status bytes the chip puts in front of each.
// A transfer goes out only when the queue has room for all it may bring,
// so a caller that reads late holds the chip back instead of losing data.
#include "adapter_link.h"

namespace fifo_libftdi {

namespace {

const uint32_t kStatusBytes = 2;

uint32_t PacketSize(const Link *link)
{
    return link->context.max_packet_size > kStatusBytes
               ? static_cast<uint32_t>(link->context.max_packet_size)
               : 64;
}

// Queue room promised to the transfers in flight: all each may bring.
uint32_t Reserved(const Link *link)
{
    uint32_t reserved = 0;
    for (int index = 0; index < kInTransfers; ++index) {
        reserved += link->inFlight[index] ? static_cast<uint32_t>(link->in[index]->length) : 0;
    }
    return reserved;
}

int IndexOf(const Link *link, const libusb_transfer *transfer)
{
    for (int index = 0; index < kInTransfers; ++index) {
        if (link->in[index] == transfer) {
            return index;
        }
    }
    return -1;
}

// The data of the packets a transfer carried, whatever ended it: a packet
// that failed did not move, but the ones before it did.
void Deliver(Link *link, const libusb_transfer *transfer)
{
    const uint32_t packetSize = PacketSize(link);
    const uint32_t length = static_cast<uint32_t>(transfer->actual_length);
    for (uint32_t offset = 0; offset < length; offset += packetSize) {
        const uint32_t packet = length - offset < packetSize ? length - offset : packetSize;
        if (packet > kStatusBytes) {
            link->received.Put(transfer->buffer + offset + kStatusBytes, packet - kStatusBytes);
        }
    }
}

void LIBUSB_CALL OnInTransfer(libusb_transfer *transfer)
{
    Link *link = static_cast<Link *>(transfer->user_data);
    std::unique_lock<std::mutex> held(link->lock);
    link->inFlight[IndexOf(link, transfer)] = false;
    ++link->changes;
    // Data cancelled by a purge came before it, and is purged with it.
    if (!link->receivePaused) {
        Deliver(link, transfer);
    }
    switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
    case LIBUSB_TRANSFER_CANCELLED:
        break;
    case LIBUSB_TRANSFER_NO_DEVICE:
        link->deviceLost = true;
        break;
    case LIBUSB_TRANSFER_STALL: {
        Diagnose("the chip stalled its IN endpoint; the halt is cleared");
        link->pendingError = true;
        // A halted endpoint takes no more transfers until the halt is
        // cleared; the ones still queued on it go on after that.
        const unsigned char endpoint = transfer->endpoint;
        held.unlock();
        libusb_clear_halt(transfer->dev_handle, endpoint);
        held.lock();
        break;
    }
    default:
        Diagnose("a transfer from the chip failed: %s",
                 libusb_error_name(transfer->status == LIBUSB_TRANSFER_OVERFLOW
                                       ? LIBUSB_ERROR_OVERFLOW
                                       : LIBUSB_ERROR_IO));
        link->pendingError = true;
        break;
    }
    // After a failure the transfer waits for the caller to hear of it, so a
    // chip that fails every transfer is not asked again at full speed.
    if (!link->pendingError) {
        KeepReceiving(link, held);
    }
    link->changed.notify_all();
}

// The transfer length for the in-transfer size asked for: whole packets,
// at most the largest transfer.
uint32_t TransferLength(const Link *link)
{
    const uint32_t packet = PacketSize(link);
    uint32_t length = (link->inTransferSize + packet - 1) / packet * packet;
    if (length > kMaxInTransfer) {
        length = kMaxInTransfer / packet * packet;
    }
    return length;
}

} // namespace

void KeepReceiving(Link *link, std::unique_lock<std::mutex> &)
{
    if (link->deviceLost || link->receivePaused) {
        return;
    }
    const uint32_t length = TransferLength(link);
    uint32_t reserved = Reserved(link);
    for (int index = 0; index < kInTransfers; ++index) {
        if (link->inFlight[index] || reserved + length > link->received.Room()) {
            continue;
        }
        libusb_fill_bulk_transfer(link->in[index], link->context.usb_dev,
                                  static_cast<unsigned char>(link->context.out_ep),
                                  link->in[index]->buffer, static_cast<int>(length), OnInTransfer,
                                  link, 0);
        const int submitted = libusb_submit_transfer(link->in[index]);
        if (submitted != LIBUSB_SUCCESS) {
            if (submitted == LIBUSB_ERROR_NO_DEVICE) {
                link->deviceLost = true;
            } else {
                link->pendingError = true;
            }
            return;
        }
        link->inFlight[index] = true;
        reserved += length;
    }
}

int InFlight(const Link *link)
{
    int count = 0;
    for (const bool flying : link->inFlight) {
        count += flying ? 1 : 0;
    }
    return count;
}

void PauseReceive(Link *link, std::unique_lock<std::mutex> &held)
{
    link->receivePaused = true;
    for (int index = 0; index < kInTransfers; ++index) {
        if (link->inFlight[index]) {
            libusb_cancel_transfer(link->in[index]);
        }
    }
    const auto start = std::chrono::steady_clock::now();
    while (InFlight(link) > 0 &&
           WaitForChange(link, held, start, static_cast<uint32_t>(kControlTimeoutMs))) {
    }
}

void RestartReceive(Link *link, std::unique_lock<std::mutex> &held)
{
    link->received.Clear();
    link->receivePaused = false;
    KeepReceiving(link, held);
}

} // namespace fifo_libftdi
