// The chip-to-host half of a channel: IN transfers kept in flight, each a
// whole number of packets so that a full packet always fits, completing into
// a receive queue with the two modem-status bytes of each packet taken off.
// A transfer goes out only when the queue has room for all it may bring, so
// a caller that reads late holds the chip back instead of losing data; no
// more than kInFlightBytes are in flight. It
// keeps no lock: the channel that owns it holds its lock around every call.
#ifndef FIFO_LIBFTDI_RECEIVER_H
#define FIFO_LIBFTDI_RECEIVER_H

#include <cstdint>
#include <libusb.h>

#include "adapter_limits.h"
#include "byte_ring.h"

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

class Receiver {
public:
    ~Receiver();

    // The queue and the transfers; false when memory could not be had.
    bool Allocate(const Wiring &wiring);
    // Frees what libusb no longer holds; a transfer whose cancellation never
    // came back stays with libusb.
    void Release();

    // Makes ready every idle transfer the queue has room for, counting it
    // in flight, and puts it in ready (room for kInTransfers); the channel
    // submits them. Returns how many.
    int Claim(libusb_transfer **ready);
    // A claimed transfer whose submit failed is idle again.
    void Unclaim(const libusb_transfer *transfer) { inFlight_[IndexOf(transfer)] = false; }
    // A transfer of this receiver came back: its packets join the queue,
    // unless a purge or the close is under way.
    void Completed(const libusb_transfer *transfer);
    bool Owns(const libusb_transfer *transfer) const { return IndexOf(transfer) >= 0; }

    // For a purge or the close: claims nothing more until Resume, and drops
    // the data of transfers that come back meanwhile.
    void Pause() { paused_ = true; }
    // Cancels the transfers in flight, once the channel has submitted all
    // it claimed.
    void Cancel();
    int InFlight() const;
    // Empties the queue and lets transfers go out again.
    void Resume();

    uint32_t Count() const { return queue_.Count(); }
    uint32_t Take(uint8_t *bytes, uint32_t count) { return queue_.Take(bytes, count); }
    // The in-transfer size the caller asked for; transfers in flight keep
    // theirs.
    void SetTransferSize(uint32_t size) { transferSize_ = size; }

private:
    int IndexOf(const libusb_transfer *transfer) const;
    uint32_t TransferLength() const;
    uint32_t Reserved() const;

    Wiring wiring_;
    ByteRing queue_;
    libusb_transfer *transfers_[kInTransfers] = {};
    bool inFlight_[kInTransfers] = {};
    uint32_t transferSize_ = 4096;
    bool paused_ = false;
};

} // namespace fifo_libftdi

#endif
