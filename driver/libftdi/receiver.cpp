#include "receiver.h"

#include <new>

namespace fifo_libftdi {

Receiver::~Receiver() { Release(); }

bool Receiver::Allocate(const Wiring &wiring)
{
    wiring_ = wiring;
    if (!queue_.Allocate(kReceiveCapacity)) {
        return false;
    }
    for (libusb_transfer *&transfer : transfers_) {
        transfer = libusb_alloc_transfer(0);
        if (transfer == nullptr) {
            return false;
        }
        transfer->buffer = new (std::nothrow) uint8_t[wiring_.largestUrb];
        if (transfer->buffer == nullptr) {
            return false;
        }
    }
    return true;
}

void Receiver::Release()
{
    for (int index = 0; index < kInTransfers; ++index) {
        if (transfers_[index] != nullptr && !inFlight_[index]) {
            delete[] transfers_[index]->buffer;
            transfers_[index]->buffer = nullptr;
            libusb_free_transfer(transfers_[index]);
        }
        transfers_[index] = nullptr;
        inFlight_[index] = false;
    }
}

int Receiver::IndexOf(const libusb_transfer *transfer) const
{
    for (int index = 0; index < kInTransfers; ++index) {
        if (transfers_[index] == transfer) {
            return index;
        }
    }
    return -1;
}

uint32_t Receiver::TransferLength() const
{
    const uint32_t packet = wiring_.packetSize;
    const uint32_t length = (transferSize_ + packet - 1) / packet * packet;
    const uint32_t largest = wiring_.largestUrb;
    return length > largest ? largest / packet * packet : length;
}

uint32_t Receiver::Reserved() const
{
    uint32_t reserved = 0;
    for (int index = 0; index < kInTransfers; ++index) {
        reserved += inFlight_[index] ? static_cast<uint32_t>(transfers_[index]->length) : 0;
    }
    return reserved;
}

int Receiver::Claim(libusb_transfer **ready)
{
    if (paused_) {
        return 0;
    }
    const uint32_t length = TransferLength();
    uint32_t reserved = Reserved();
    int count = 0;
    for (int index = 0; index < kInTransfers; ++index) {
        if (inFlight_[index] || transfers_[index] == nullptr || reserved + length > queue_.Room() ||
            reserved + length > kInFlightBytes) {
            continue;
        }
        libusb_transfer *transfer = transfers_[index];
        libusb_fill_bulk_transfer(transfer, wiring_.device, wiring_.endpoint, transfer->buffer,
                                  static_cast<int>(length), wiring_.onDone, wiring_.owner, 0);
        inFlight_[index] = true;
        reserved += length;
        ready[count++] = transfer;
    }
    return count;
}

void Receiver::Completed(const libusb_transfer *transfer)
{
    inFlight_[IndexOf(transfer)] = false;
    // Data cancelled by a purge came before it, and is purged with it.
    if (paused_) {
        return;
    }
    // Whatever ended the transfer, the packets it carried moved: a packet
    // that failed did not, but the ones before it did.
    const uint32_t packetSize = wiring_.packetSize;
    const uint32_t length = static_cast<uint32_t>(transfer->actual_length);
    for (uint32_t offset = 0; offset < length; offset += packetSize) {
        const uint32_t packet = length - offset < packetSize ? length - offset : packetSize;
        if (packet > kStatusBytes) {
            queue_.Put(transfer->buffer + offset + kStatusBytes, packet - kStatusBytes);
        }
    }
}

void Receiver::Cancel()
{
    for (int index = 0; index < kInTransfers; ++index) {
        if (inFlight_[index]) {
            libusb_cancel_transfer(transfers_[index]);
        }
    }
}

int Receiver::InFlight() const
{
    int count = 0;
    for (const bool flying : inFlight_) {
        count += flying ? 1 : 0;
    }
    return count;
}

void Receiver::Resume()
{
    queue_.Clear();
    paused_ = false;
}

} // namespace fifo_libftdi
