// The host-to-chip half of a channel: FT_Write hands its bytes to a queue,
// and one OUT transfer at a time carries them to the chip. A byte counts as
// pending until the transfer that carries it is done, so a count of 0 means
// the chip has taken everything written. It keeps no lock: the channel that
// owns it holds its lock around every call.
#ifndef FIFO_LIBFTDI_TRANSMITTER_H
#define FIFO_LIBFTDI_TRANSMITTER_H

#include <cstdint>
#include <libusb.h>

#include "byte_ring.h"
#include "receiver.h"

namespace fifo_libftdi {

class Transmitter {
public:
    ~Transmitter();

    bool Allocate(const Wiring &wiring);
    void Release();

    // A block written to an empty queue is taken whole, whatever its size,
    // so a write to an idle device never waits; the queue returns to its own
    // size at the next write that finds it empty. False when the memory
    // could not be had.
    bool MakeRoomFor(uint32_t bytes);
    uint32_t Put(const uint8_t *bytes, uint32_t count) { return queue_.Put(bytes, count); }
    // Makes ready a transfer of what is queued when none is on its way, for
    // the channel to submit; nullptr when there is nothing to send.
    libusb_transfer *Claim();
    // The claimed transfer's submit failed: its bytes and the queue's are
    // dropped.
    void Unclaim()
    {
        inFlight_ = 0;
        queue_.Clear();
    }
    // The transfer came back; the bytes it did not move are gone.
    void Completed() { inFlight_ = 0; }
    bool Owns(const libusb_transfer *transfer) const { return transfer == transfer_; }

    // Bytes written and not yet taken by the chip.
    uint32_t Pending() const { return queue_.Count() + inFlight_; }
    bool Busy() const { return inFlight_ != 0; }
    // Drops what is queued and cancels the transfer on its way.
    void Discard();
    void SetTransferSize(uint32_t size) { transferSize_ = size; }

private:
    Wiring wiring_;
    ByteRing queue_;
    libusb_transfer *transfer_ = nullptr;
    uint32_t inFlight_ = 0; // bytes of the transfer on its way; 0: none
    uint32_t transferSize_ = 4096;
};

} // namespace fifo_libftdi

#endif
