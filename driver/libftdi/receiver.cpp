#include "receiver.h"

#include <cstring>
#include <new>

namespace fifo_libftdi {

Receiver::~Receiver() { Release(); }

bool Receiver::Allocate(const Wiring &wiring)
{
    wiring_ = wiring;
    transferCount_ = kReceiveTransfers;
    for (int index = 0; index < transferCount_; ++index) {
        libusb_transfer *&transfer = transfers_[index];
        transfer = libusb_alloc_transfer(0);
        if (transfer == nullptr) {
            return false;
        }
        transfer->buffer = new (std::nothrow) uint8_t[wiring_.largestUrb];
        if (transfer->buffer == nullptr) {
            return false;
        }
        slots_[index] = Slot::kIdle;
    }
    return true;
}

void Receiver::Release()
{
    for (int index = 0; index < transferCount_; ++index) {
        if (transfers_[index] != nullptr && slots_[index] != Slot::kInFlight) {
            delete[] transfers_[index]->buffer;
            transfers_[index]->buffer = nullptr;
            libusb_free_transfer(transfers_[index]);
        }
        transfers_[index] = nullptr;
        slots_[index] = Slot::kIdle;
        lent_[index] = false;
    }
    transferCount_ = 0;
    queued_ = 0;
    count_ = 0;
    reserved_ = 0;
    inFlight_ = 0;
    lending_ = false;
}

int Receiver::IndexOf(const libusb_transfer *transfer) const
{
    for (int index = 0; index < transferCount_; ++index) {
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

int Receiver::Claim(libusb_transfer **ready)
{
    if (paused_) {
        return 0;
    }
    const uint32_t length = TransferLength();
    int count = 0;
    while (inFlight_ < kInTransfers && reserved_ + length <= kInFlightBytes &&
           Count() + reserved_ + length <= kReceiveCapacity) {
        const int index = Idle();
        if (index < 0) {
            if (SpillHead()) {
                continue;
            }
            break;
        }
        libusb_transfer *transfer = transfers_[index];
        libusb_fill_bulk_transfer(transfer, wiring_.device, wiring_.endpoint, transfer->buffer,
                                  static_cast<int>(length), wiring_.onDone, wiring_.owner, 0);
        slots_[index] = Slot::kInFlight;
        reserved_ += length;
        ++inFlight_;
        ready[count++] = transfer;
    }
    return count;
}

int Receiver::Idle() const
{
    for (int index = 0; index < transferCount_; ++index) {
        if (slots_[index] == Slot::kIdle) {
            return index;
        }
    }
    return -1;
}

bool Receiver::SpillHead()
{
    if (queued_ == 0 || (!spilled_.Allocated() && !spilled_.Allocate(kReceiveCapacity))) {
        return false;
    }
    const libusb_transfer *head = transfers_[queue_[queueStart_]];
    uint32_t left = 0;
    for (uint32_t offset = headOffset_; offset < static_cast<uint32_t>(head->actual_length);
         offset = NextData(head, PacketEnd(head, offset))) {
        left += PacketEnd(head, offset) - offset;
    }
    if (left > spilled_.Room()) {
        return false;
    }
    while (queued_ > 0 && transfers_[queue_[queueStart_]] == head) {
        const uint32_t run = PacketEnd(head, headOffset_) - headOffset_;
        spilled_.Put(head->buffer + headOffset_, run);
        Advance(run);
    }
    return true;
}

void Receiver::Unclaim(const libusb_transfer *transfer)
{
    slots_[IndexOf(transfer)] = Slot::kIdle;
    reserved_ -= static_cast<uint32_t>(transfer->length);
    --inFlight_;
}

uint32_t Receiver::PacketEnd(const libusb_transfer *transfer, uint32_t offset) const
{
    const uint32_t end = (offset / wiring_.packetSize + 1) * wiring_.packetSize;
    const uint32_t length = static_cast<uint32_t>(transfer->actual_length);
    return end < length ? end : length;
}

uint32_t Receiver::NextData(const libusb_transfer *transfer, uint32_t offset) const
{
    const uint32_t length = static_cast<uint32_t>(transfer->actual_length);
    while (offset < length) {
        const uint32_t inPacket = offset % wiring_.packetSize;
        if (inPacket < kStatusBytes) {
            offset += kStatusBytes - inPacket;
            continue;
        }
        return offset;
    }
    return length;
}

void Receiver::Completed(const libusb_transfer *transfer)
{
    const int index = IndexOf(transfer);
    reserved_ -= static_cast<uint32_t>(transfer->length);
    --inFlight_;
    slots_[index] = Slot::kIdle;
    // Data cancelled by a purge came before it, and is purged with it.
    if (paused_) {
        return;
    }
    // Whatever ended the transfer, the packets it carried moved: a packet
    // that failed did not, but the ones before it did.
    const uint32_t length = static_cast<uint32_t>(transfer->actual_length);
    const uint32_t packets = (length + wiring_.packetSize - 1) / wiring_.packetSize;
    const uint32_t status = packets * kStatusBytes;
    const uint32_t last = length % wiring_.packetSize;
    // A last packet shorter than its status bytes carries none of them whole.
    const uint32_t data =
        length - status + (last != 0 && last < kStatusBytes ? kStatusBytes - last : 0);
    if (data == 0) {
        return;
    }
    slots_[index] = Slot::kQueued;
    if (queued_ == 0) {
        headOffset_ = NextData(transfer, 0);
    }
    queue_[(queueStart_ + queued_) % transferCount_] = index;
    ++queued_;
    count_ += data;
}

void Receiver::Advance(uint32_t count)
{
    const int index = queue_[queueStart_];
    const libusb_transfer *transfer = transfers_[index];
    count_ -= count;
    headOffset_ = NextData(transfer, headOffset_ + count);
    if (headOffset_ < static_cast<uint32_t>(transfer->actual_length)) {
        return;
    }
    slots_[index] = lent_[index] ? Slot::kLentOut : Slot::kIdle;
    queueStart_ = (queueStart_ + 1) % transferCount_;
    --queued_;
    if (queued_ > 0) {
        headOffset_ = NextData(transfers_[queue_[queueStart_]], 0);
    }
}

uint32_t Receiver::Take(uint8_t *bytes, uint32_t count)
{
    uint32_t taken = spilled_.Take(bytes, count);
    while (taken < count && queued_ > 0) {
        const libusb_transfer *transfer = transfers_[queue_[queueStart_]];
        const uint32_t run = PacketEnd(transfer, headOffset_) - headOffset_;
        const uint32_t part = run < count - taken ? run : count - taken;
        std::memcpy(bytes + taken, transfer->buffer + headOffset_, part);
        taken += part;
        Advance(part);
    }
    return taken;
}

bool Receiver::CanLend(uint32_t wanted, uint32_t maxRuns) const
{
    if (Count() >= wanted) {
        return true;
    }
    uint32_t contiguous = 0;
    spilled_.Front(&contiguous);
    uint32_t runs = spilled_.Count() == 0 ? 0 : contiguous < spilled_.Count() ? 2 : 1;
    if (runs >= maxRuns) {
        return true;
    }
    for (int position = 0; position < queued_; ++position) {
        const libusb_transfer *transfer =
            transfers_[queue_[(queueStart_ + position) % transferCount_]];
        const uint32_t length = static_cast<uint32_t>(transfer->actual_length);
        for (uint32_t offset = position == 0 ? headOffset_ : NextData(transfer, 0); offset < length;
             offset = NextData(transfer, PacketEnd(transfer, offset))) {
            if (++runs >= maxRuns) {
                return true;
            }
        }
    }
    return false;
}

uint32_t Receiver::Lend(uint32_t wanted, FIFO_RUN *runs, uint32_t maxRuns, uint32_t *lentBytes)
{
    uint32_t lent = 0;
    uint32_t count = 0;
    while (count < maxRuns && lent < wanted && spilled_.Count() > 0) {
        uint32_t run = 0;
        runs[count].bytes = spilled_.Front(&run);
        runs[count].count = run < wanted - lent ? run : wanted - lent;
        spilled_.Lend(runs[count].count);
        lent += runs[count].count;
        ++count;
        lending_ = true;
    }
    while (count < maxRuns && lent < wanted && queued_ > 0) {
        const int index = queue_[queueStart_];
        const libusb_transfer *transfer = transfers_[index];
        const uint32_t run = PacketEnd(transfer, headOffset_) - headOffset_;
        const uint32_t part = run < wanted - lent ? run : wanted - lent;
        runs[count].bytes = transfer->buffer + headOffset_;
        runs[count].count = part;
        ++count;
        lent += part;
        lent_[index] = true;
        lending_ = true;
        Advance(part);
    }
    *lentBytes = lent;
    return count;
}

void Receiver::GiveBack()
{
    for (int index = 0; index < transferCount_; ++index) {
        if (lent_[index]) {
            lent_[index] = false;
            if (slots_[index] == Slot::kLentOut) {
                slots_[index] = Slot::kIdle;
            }
        }
    }
    spilled_.GiveBack();
    lending_ = false;
}

void Receiver::Cancel()
{
    for (int index = 0; index < transferCount_; ++index) {
        if (slots_[index] == Slot::kInFlight) {
            libusb_cancel_transfer(transfers_[index]);
        }
    }
}

void Receiver::Resume()
{
    while (queued_ > 0) {
        const int index = queue_[queueStart_];
        slots_[index] = lent_[index] ? Slot::kLentOut : Slot::kIdle;
        queueStart_ = (queueStart_ + 1) % transferCount_;
        --queued_;
    }
    count_ = 0;
    spilled_.Clear();
    paused_ = false;
}

} // namespace fifo_libftdi
