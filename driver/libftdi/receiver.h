// The chip-to-host half of a channel: IN transfers kept in flight, each a
// whole number of packets so that a full packet always fits. Completed
// transfers are themselves the receive queue: their packets stay where they
// landed, the two modem-status bytes in front of each passed over as they
// are read, so a byte is copied once, into the caller's buffer, or not at
// all when it is lent. A transfer goes out again once all it brought has
// been read and given back, the one given back last first, so the queue
// reaches into more transfers only while the caller falls behind. When a
// caller reads late and every transfer is queued, the oldest one's bytes
// move to a ring so that it can go out again: only then is a byte copied
// twice, and small transfers still fill the queue's whole capacity. One
// goes out only while the queue has room for all it may bring, so a caller
// that reads later still holds the chip back instead of losing data; no more
// than kInFlightBytes are in flight. It keeps no lock: the channel that owns
// it holds its lock around every call.
#ifndef FIFO_LIBFTDI_RECEIVER_H
#define FIFO_LIBFTDI_RECEIVER_H

#include <cstdint>
#include <libusb.h>

#include "adapter_limits.h"
#include "byte_ring.h"
#include "ftd2xx_api.h"

namespace fifo_libftdi {

// Where a channel's transfers go and what they call when they end.
struct Wiring {
    libusb_device_handle *device = nullptr;
    unsigned char endpoint = 0;
    uint32_t packetSize = 64;
    uint32_t largestUrb = kSplitUrbBytes; // the largest transfer the host takes as one URB
    libusb_transfer_cb_fn onDone = nullptr;
    void *owner = nullptr;
};

// A run of bytes a read takes from a transfer, copied once the channel's
// lock is let go.
struct Piece {
    uint8_t *to;
    const uint8_t *from;
    uint32_t count;
    int transfer;
};

// The most in flight and a few of the largest queued behind them.
const int kReceiveTransfers = kInTransfers + static_cast<int>(kInFlightBytes / kLargestTransfer);

class Receiver {
public:
    ~Receiver();

    // The transfers and their buffers; false when memory could not be had.
    bool Allocate(const Wiring &wiring);
    // Frees what libusb no longer holds, lent bytes included; a transfer
    // whose cancellation never came back stays with libusb.
    void Release();

    // Makes ready every idle transfer the queue has room for, counting it
    // in flight, and puts it in ready (room for kInTransfers); the channel
    // submits them. Returns how many.
    int Claim(libusb_transfer **ready);
    // A claimed transfer whose submit failed is idle again.
    void Unclaim(const libusb_transfer *transfer);
    // A transfer of this receiver came back: what its packets carried joins
    // the queue, unless a purge or the close is under way.
    void Completed(const libusb_transfer *transfer);
    bool Owns(const libusb_transfer *transfer) const { return IndexOf(transfer) >= 0; }

    // For a purge or the close: claims nothing more until Resume, and drops
    // the data of transfers that come back meanwhile.
    void Pause() { paused_ = true; }
    // Cancels the transfers in flight, once the channel has submitted all
    // it claimed.
    void Cancel();
    int InFlight() const { return inFlight_; }
    uint32_t InFlightBytes() const { return reserved_; }
    // Empties the queue, but for what is lent, and lets transfers go out
    // again.
    void Resume();

    uint32_t Count() const { return count_ + spilled_.Count(); }
    // Takes up to count bytes off the queue into bytes: those in the ring
    // at once, then up to maxPieces runs of the transfers, listed in pieces
    // for the caller to copy; those transfers stay out of use until Copied.
    // Returns how many bytes, and the runs in pieceCount.
    uint32_t Take(uint8_t *bytes, uint32_t count, Piece *pieces, uint32_t maxPieces,
                  uint32_t *pieceCount);
    // The pieces of one Take are copied: their transfers may go out again.
    void Copied(const Piece *pieces, uint32_t count);
    // Whether Lend would find wanted bytes, or maxRuns runs, queued.
    bool CanLend(uint32_t wanted, uint32_t maxRuns) const;
    // Lends up to wanted bytes in up to maxRuns runs, in order; returns how
    // many runs, and the bytes in lentBytes.
    uint32_t Lend(uint32_t wanted, FIFO_RUN *runs, uint32_t maxRuns, uint32_t *lentBytes);
    bool Lending() const { return lending_; }
    // Everything lent comes back; the transfers read to their end go idle.
    void GiveBack();
    // The in-transfer size the caller asked for; transfers in flight keep
    // theirs.
    void SetTransferSize(uint32_t size) { transferSize_ = size; }

private:
    enum class Slot : uint8_t { kIdle, kInFlight, kQueued, kLentOut };

    int IndexOf(const libusb_transfer *transfer) const;
    uint32_t TransferLength() const;
    // Where the data of the first queued transfer's packet at start begins
    // and ends, or the transfer off the queue when no packet is left.
    void HeadAt(uint32_t start);
    // Moves the read position on by count bytes within the head's packet,
    // to the next packet's data once this one's is read.
    void Advance(uint32_t count);
    // The transfer is idle, and the next to go out.
    void GoIdle(int index);
    // All the transfer brought was read: idle, or lent out until given back
    // and copied.
    void Consumed(int index);
    // The data bytes the first queued transfer has left.
    uint32_t HeadLeft() const;
    // Gives run, in order, each whole packet's data of the first queued
    // transfer from the read position on, while they fit in room bytes and
    // maxRuns runs, with the bytes given before it and its number; moves
    // the read position past them, and takes the transfer off the queue
    // once all of it is given. One pass for a transfer's packets, where a
    // reader that keeps up would otherwise pay the bookkeeping of each.
    // Returns the bytes, and the runs in made.
    template <typename Run>
    uint32_t TakeWholePackets(uint32_t room, uint32_t maxRuns, uint32_t *made, Run run);
    void MarkLent(int index);
    // Moves what is left of the first queued transfer to the ring, which
    // holds what came before it; false when there is none or no room.
    bool SpillHead();

    Wiring wiring_;
    libusb_transfer *transfers_[kReceiveTransfers] = {};
    Slot slots_[kReceiveTransfers] = {};
    bool lent_[kReceiveTransfers] = {};    // some of its bytes are lent
    int lentList_[kReceiveTransfers] = {}; // the transfers lent, for GiveBack
    int lentCount_ = 0;
    int copying_[kReceiveTransfers] = {}; // pieces of it a caller copies
    int transferCount_ = 0;
    // The idle transfers, the one given back last on top: a reader that
    // keeps up cycles the few whose buffers are still in the cache, and
    // the queue reaches into more only while it falls behind.
    int idle_[kReceiveTransfers] = {};
    int idleCount_ = 0;
    int queue_[kReceiveTransfers] = {}; // queued transfers in order, a ring
    int queueStart_ = 0;
    int queued_ = 0;
    uint32_t headOffset_ = 0; // where the next byte is in the first queued transfer
    uint32_t headEnd_ = 0;    // where that byte's packet ends
    uint32_t headLength_ = 0; // what the first queued transfer brought
    uint32_t runs_ = 0;       // packets with data queued in transfers, the head's counted
    uint32_t count_ = 0;      // bytes queued in transfers
    ByteRing spilled_;        // bytes queued before them, allocated when first needed
    uint32_t reserved_ = 0;   // bytes in flight
    int inFlight_ = 0;
    bool lending_ = false;
    uint32_t transferSize_ = 4096;
    bool paused_ = false;
};

} // namespace fifo_libftdi

#endif
