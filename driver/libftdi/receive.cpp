// The chip-to-host side: IN transfers kept in flight all the time, each a
// whole number of packets so that a full packet always fits, their packets
// stripped of the two modem-status bytes the chip puts in front of each.
// A transfer goes out only when the queue has room for all it may bring,
// so a caller that reads late holds the chip back instead of losing data.
#include <cstring>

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

void Append(Link *link, const uint8_t *data, uint32_t count)
{
    const uint32_t end = (link->receivedStart + link->receivedCount) % kReceiveCapacity;
    const uint32_t first = count < kReceiveCapacity - end ? count : kReceiveCapacity - end;
    std::memcpy(link->received.get() + end, data, first);
    std::memcpy(link->received.get(), data + first, count - first);
    link->receivedCount += count;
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

void LIBUSB_CALL OnInTransfer(libusb_transfer *transfer)
{
    Link *link = static_cast<Link *>(transfer->user_data);
    std::unique_lock<std::mutex> held(link->lock);
    link->inFlight[IndexOf(link, transfer)] = false;
    --link->inFlightCount;
    link->inReserved -= static_cast<uint32_t>(transfer->length);
    ++link->changes;
    switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
    case LIBUSB_TRANSFER_CANCELLED:
        // Data cancelled by a purge came before it, and is purged with it.
        if (!link->receivePaused) {
            const uint32_t packetSize = PacketSize(link);
            const uint32_t length = static_cast<uint32_t>(transfer->actual_length);
            for (uint32_t offset = 0; offset < length; offset += packetSize) {
                const uint32_t packet = length - offset < packetSize ? length - offset : packetSize;
                if (packet > kStatusBytes) {
                    Append(link, transfer->buffer + offset + kStatusBytes, packet - kStatusBytes);
                }
            }
        }
        break;
    case LIBUSB_TRANSFER_NO_DEVICE:
        link->deviceLost = true;
        break;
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
    for (int index = 0; index < kInTransfers; ++index) {
        if (link->inFlight[index] ||
            link->receivedCount + link->inReserved + length > kReceiveCapacity) {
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
        ++link->inFlightCount;
        link->inReserved += length;
    }
}

uint32_t TakeReceived(Link *link, uint8_t *buffer, uint32_t count)
{
    const uint32_t taken = count < link->receivedCount ? count : link->receivedCount;
    if (taken == 0) {
        return 0;
    }
    const uint32_t untilEnd = kReceiveCapacity - link->receivedStart;
    const uint32_t first = taken < untilEnd ? taken : untilEnd;
    std::memcpy(buffer, link->received.get() + link->receivedStart, first);
    std::memcpy(buffer + first, link->received.get(), taken - first);
    link->receivedStart = (link->receivedStart + taken) % kReceiveCapacity;
    link->receivedCount -= taken;
    return taken;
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
    while (link->inFlightCount > 0 &&
           WaitForChange(link, held, start, static_cast<uint32_t>(kControlTimeoutMs))) {
    }
}

void ResumeReceive(Link *link, std::unique_lock<std::mutex> &held)
{
    link->receivePaused = false;
    KeepReceiving(link, held);
}

} // namespace fifo_libftdi
