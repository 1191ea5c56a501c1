/*
 * Cycles a fixed set of libusb transfers from idle to in flight to queued and back, and hands out
 * most of what they bring as pointers into their own buffers. Claim pops idle transfers, Completed
 * queues those that brought data, and Take and Lend read from the head of that queue through one
 * shared read position. A transfer read to its end goes idle at once, unless Copied or GiveBack
 * has still to release it. The ring holds bytes older than those of the queued transfers, so both
 * readers empty it first.
 */
#include "receiver.h"

#include <new>

namespace fifo_libftdi {

Receiver::~Receiver() { Release(); }

bool Receiver::Allocate(const Wiring &wiring)
{
    wiring_ = wiring;
    // Set before the loop, so that Release after a failure partway walks the whole array; entries
    // not reached are still nullptr and are passed over.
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
    // The first ones go out first, and stay the ones in use.
    idleCount_ = 0;
    for (int index = transferCount_ - 1; index >= 0; --index) {
        idle_[idleCount_++] = index;
    }
    return true;
}

void Receiver::Release()
{
    for (int index = 0; index < transferCount_; ++index) {
        // A transfer in flight keeps its memory, since libusb may still write to its buffer; only
        // the pointer here is dropped, so Owns no longer knows it.
        if (transfers_[index] != nullptr && slots_[index] != Slot::kInFlight) {
            delete[] transfers_[index]->buffer;
            transfers_[index]->buffer = nullptr;
            libusb_free_transfer(transfers_[index]);
        }
        transfers_[index] = nullptr;
        slots_[index] = Slot::kIdle;
        lent_[index] = false;
        copying_[index] = 0;
    }
    lentCount_ = 0;
    transferCount_ = 0;
    idleCount_ = 0;
    queued_ = 0;
    count_ = 0;
    runs_ = 0;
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
    // Rounded up to whole packets: with 512-byte packets a size of 1000 gives 1511 / 512 = 2
    // packets, 1024 bytes. Past the largest URB, that limit is rounded down instead.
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
    // The whole length is reserved, status bytes included, so the data that arrives is always less
    // than the room kept for it.
    while (inFlight_ < kInTransfers && reserved_ + length <= kInFlightBytes &&
           Count() + reserved_ + length <= kReceiveCapacity) {
        if (idleCount_ == 0) {
            // A spill leaves Count() unchanged and may free nothing: a head that is lent or being
            // copied goes to kLentOut, and the loop then spills the next one. Each spill shortens
            // the queue, so this ends.
            if (SpillHead()) {
                continue;
            }
            break;
        }
        const int index = idle_[--idleCount_];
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

// Call it once per use, when nothing reads the buffer any more: an index pushed twice would be
// claimed twice.
void Receiver::GoIdle(int index)
{
    slots_[index] = Slot::kIdle;
    idle_[idleCount_++] = index;
}

void Receiver::Consumed(int index)
{
    if (lent_[index] || copying_[index] > 0) {
        slots_[index] = Slot::kLentOut;
    } else {
        GoIdle(index);
    }
}

bool Receiver::SpillHead()
{
    if (queued_ == 0 || (!spilled_.Allocated() && !spilled_.Allocate(kReceiveCapacity))) {
        return false;
    }
    const libusb_transfer *head = transfers_[queue_[queueStart_]];
    // All of the head or none of it: a part left behind would keep the transfer from going out
    // again.
    if (HeadLeft() > spilled_.Room()) {
        return false;
    }
    // Advance moves to the next transfer once the head is read out, which ends the loop; queued_
    // is tested first because an emptied queue leaves a stale index behind.
    while (queued_ > 0 && transfers_[queue_[queueStart_]] == head) {
        const uint32_t run = headEnd_ - headOffset_;
        spilled_.Put(head->buffer + headOffset_, run);
        Advance(run);
    }
    return true;
}

void Receiver::Unclaim(const libusb_transfer *transfer)
{
    GoIdle(IndexOf(transfer));
    reserved_ -= static_cast<uint32_t>(transfer->length);
    --inFlight_;
}

void Receiver::Completed(const libusb_transfer *transfer)
{
    // The transfer must be one that Owns accepts, as the index is used unchecked.
    const int index = IndexOf(transfer);
    reserved_ -= static_cast<uint32_t>(transfer->length);
    --inFlight_;
    // Data cancelled by a purge came before it, and is purged with it.
    if (paused_) {
        GoIdle(index);
        return;
    }
    // Whatever ended the transfer, the packets it carried moved: a packet
    // that failed did not, but the ones before it did. Only the last packet
    // may be short, and one no longer than its status bytes carries no data.
    const uint32_t length = static_cast<uint32_t>(transfer->actual_length);
    // With 64-byte packets, 140 bytes are 2 whole packets and a last one of 12: 3 packets, and 140
    // - 4 - 2 = 134 data bytes. With 130 bytes the last packet is status alone: 2 packets, 124
    // data bytes.
    const uint32_t whole = length / wiring_.packetSize;
    const uint32_t last = length % wiring_.packetSize;
    const uint32_t packets = whole + (last > kStatusBytes ? 1 : 0);
    if (packets == 0) {
        GoIdle(index);
        return;
    }
    slots_[index] = Slot::kQueued;
    queue_[(queueStart_ + queued_) % transferCount_] = index;
    ++queued_;
    count_ += length - whole * kStatusBytes - (last > kStatusBytes ? kStatusBytes : last);
    runs_ += packets;
    // Only a transfer that joins an empty queue sets the read position; otherwise it belongs to an
    // earlier head.
    if (queued_ == 1) {
        HeadAt(0);
    }
}

void Receiver::HeadAt(uint32_t start)
{
    const int index = queue_[queueStart_];
    const uint32_t length = static_cast<uint32_t>(transfers_[index]->actual_length);
    headLength_ = length;
    if (start + kStatusBytes < length) {
        headOffset_ = start + kStatusBytes;
        headEnd_ = length - start < wiring_.packetSize ? length : start + wiring_.packetSize;
        return;
    }
    Consumed(index);
    queueStart_ = (queueStart_ + 1) % transferCount_;
    --queued_;
    if (queued_ > 0) {
        // Goes no deeper than this, since Completed queues only transfers whose first packet has
        // data.
        HeadAt(0);
    }
}

void Receiver::Advance(uint32_t count)
{
    count_ -= count;
    headOffset_ += count;
    // A count must never cross headEnd_, or this test would miss the end of the packet.
    if (headOffset_ != headEnd_) {
        return;
    }
    --runs_;
    // The head's next packet, most often, without a look at its transfer.
    const uint32_t start = headEnd_;
    if (start + kStatusBytes < headLength_) {
        headOffset_ = start + kStatusBytes;
        headEnd_ =
            headLength_ - start < wiring_.packetSize ? headLength_ : start + wiring_.packetSize;
        return;
    }
    HeadAt(start);
}

uint32_t Receiver::Take(uint8_t *bytes, uint32_t count, Piece *pieces, uint32_t maxPieces,
                        uint32_t *pieceCount)
{
    uint32_t taken = spilled_.Take(bytes, count);
    uint32_t made = 0;
    while (taken < count && queued_ > 0 && made < maxPieces) {
        const int index = queue_[queueStart_];
        // Counted once for the pieces of one transfer that follow each other.
        if (made == 0 || pieces[made - 1].transfer != index) {
            // Counted before any packet is taken: taking the last one calls Consumed, which would
            // make the transfer idle, and free to be claimed, while the caller still copies from
            // it.
            ++copying_[index];
        }
        Piece *const first = pieces + made;
        uint8_t *const to = bytes + taken;
        uint32_t listed = 0;
        taken += TakeWholePackets(count - taken, maxPieces - made, &listed,
                                  [&](const uint8_t *from, uint32_t part, uint32_t at, uint32_t n) {
                                      first[n] = Piece{to + at, from, part, index};
                                  });
        made += listed;
        if (listed > 0) {
            continue;
        }
        // The read ends within this packet.
        const uint32_t part = count - taken;
        pieces[made++] = Piece{bytes + taken, transfers_[index]->buffer + headOffset_, part, index};
        taken += part;
        Advance(part);
    }
    *pieceCount = made;
    return taken;
}

void Receiver::Copied(const Piece *pieces, uint32_t count)
{
    for (uint32_t piece = 0; piece < count; ++piece) {
        const int index = pieces[piece].transfer;
        // Skips the same neighbours that Take counted once, so the pieces must come back in the
        // order Take listed them.
        if (piece > 0 && pieces[piece - 1].transfer == index) {
            continue;
        }
        if (--copying_[index] == 0 && slots_[index] == Slot::kLentOut && !lent_[index]) {
            GoIdle(index);
        }
    }
}

bool Receiver::CanLend(uint32_t wanted, uint32_t maxRuns) const
{
    uint32_t contiguous = 0;
    spilled_.Front(&contiguous);
    const uint32_t ringRuns = spilled_.Count() == 0 ? 0 : contiguous < spilled_.Count() ? 2 : 1;
    // Enough runs suffice even when the bytes fall short, since a lend limited to maxRuns could
    // not take in later data. A ring that wraps counts as two runs.
    return Count() >= wanted || ringRuns + runs_ >= maxRuns;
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
        // Marked before its packets are taken, for Consumed to find it lent when the last one
        // goes.
        MarkLent(index);
        FIFO_RUN *const first = runs + count;
        uint32_t listed = 0;
        lent += TakeWholePackets(wanted - lent, maxRuns - count, &listed,
                                 [&](const uint8_t *from, uint32_t part, uint32_t, uint32_t n) {
                                     first[n] = FIFO_RUN{from, part};
                                 });
        count += listed;
        if (listed > 0) {
            continue;
        }
        // The lend ends within this packet.
        const uint32_t part = wanted - lent;
        runs[count++] = FIFO_RUN{transfers_[index]->buffer + headOffset_, part};
        lent += part;
        Advance(part);
    }
    *lentBytes = lent;
    return count;
}

void Receiver::MarkLent(int index)
{
    if (!lent_[index]) {
        lent_[index] = true;
        lentList_[lentCount_++] = index;
    }
    lending_ = true;
}

template <typename Run>
uint32_t Receiver::TakeWholePackets(uint32_t room, uint32_t maxRuns, uint32_t *made, Run run)
{
    // Kept in locals through the loop: run writes through a pointer that
    // the compiler cannot tell from the receiver's own fields.
    const uint32_t packet = wiring_.packetSize;
    const uint32_t length = headLength_;
    const uint8_t *const buffer = transfers_[queue_[queueStart_]]->buffer;
    uint32_t offset = headOffset_;
    uint32_t end = headEnd_;
    uint32_t given = 0;
    uint32_t runs = 0;
    // Reading 100 bytes of a 140-byte transfer in 64-byte packets gives bytes 2 to 63, 62 in all;
    // the next packet's 62 exceed the 38 left, so the position stops at 66 and the caller takes
    // those 38 itself.
    while (runs < maxRuns && end - offset <= room - given) {
        run(buffer + offset, end - offset, given, runs);
        given += end - offset;
        ++runs;
        if (end + kStatusBytes >= length) {
            count_ -= given;
            runs_ -= runs;
            *made = runs;
            // Sets the read position for the next transfer, so the locals are not written back
            // here.
            HeadAt(end);
            return given;
        }
        offset = end + kStatusBytes;
        end = length - end < packet ? length : end + packet;
    }
    headOffset_ = offset;
    headEnd_ = end;
    count_ -= given;
    runs_ -= runs;
    *made = runs;
    return given;
}

uint32_t Receiver::HeadLeft() const
{
    // The rest of this packet's data, and every later packet's but for its
    // status bytes.
    const uint32_t packet = wiring_.packetSize;
    const uint32_t after = headLength_ - headEnd_;
    const uint32_t last = after % packet;
    // At offset 2 of that 140-byte transfer: 62 + 76 - 2 - 2 = 134.
    return headEnd_ - headOffset_ + after - after / packet * kStatusBytes -
           (last > kStatusBytes ? kStatusBytes : last);
}

void Receiver::GiveBack()
{
    for (int listed = 0; listed < lentCount_; ++listed) {
        const int index = lentList_[listed];
        lent_[index] = false;
        // A transfer still queued keeps its unread data, and one still being copied goes idle in
        // Copied instead.
        if (slots_[index] == Slot::kLentOut && copying_[index] == 0) {
            GoIdle(index);
        }
    }
    lentCount_ = 0;
    spilled_.GiveBack();
    lending_ = false;
}

void Receiver::Cancel()
{
    for (int index = 0; index < transferCount_; ++index) {
        if (slots_[index] == Slot::kInFlight) {
            // Only asks for the cancellation: the slot stays kInFlight until the transfer comes
            // back through Completed.
            libusb_cancel_transfer(transfers_[index]);
        }
    }
}

void Receiver::Resume()
{
    while (queued_ > 0) {
        // Lent or copied transfers keep their marks and go idle later through GiveBack or Copied.
        // One still in flight after this would have its data queued, as Completed drops data only
        // while paused_ is set.
        Consumed(queue_[queueStart_]);
        queueStart_ = (queueStart_ + 1) % transferCount_;
        --queued_;
    }
    count_ = 0;
    runs_ = 0;
    spilled_.Clear();
    paused_ = false;
}

} // namespace fifo_libftdi
