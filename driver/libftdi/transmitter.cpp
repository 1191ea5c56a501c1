/*
 * Copies queued bytes into one reusable OUT transfer and keeps its length in inFlight_ from the
 * claim until it comes back. The channel submits what Claim hands out and reports through
 * Completed or Unclaim; until then Claim yields nothing more. Release frees the transfer only when
 * inFlight_ is 0.
 */
#include "transmitter.h"

#include <new>

namespace fifo_libftdi {

Transmitter::~Transmitter() { Release(); }

bool Transmitter::Allocate(const Wiring &wiring)
{
    wiring_ = wiring;
    if (!queue_.Allocate(kTransmitCapacity)) {
        return false;
    }
    transfer_ = libusb_alloc_transfer(0);
    if (transfer_ == nullptr) {
        return false;
    }
    transfer_->buffer = new (std::nothrow) uint8_t[kSplitUrbBytes];
    return transfer_->buffer != nullptr;
}

void Transmitter::Release()
{
    // A transfer whose cancellation never came back stays with libusb.
    if (transfer_ != nullptr && inFlight_ == 0) {
        delete[] transfer_->buffer;
        transfer_->buffer = nullptr;
        libusb_free_transfer(transfer_);
    }
    transfer_ = nullptr;
}

bool Transmitter::MakeRoomFor(uint32_t bytes)
{
    const uint32_t wanted = bytes > kTransmitCapacity ? bytes : kTransmitCapacity;
    if (Pending() != 0 || queue_.Capacity() == wanted) {
        return true;
    }
    return queue_.Allocate(wanted);
}

libusb_transfer *Transmitter::Claim()
{
    if (inFlight_ != 0 || queue_.Count() == 0) {
        return nullptr;
    }
    // The buffer holds kSplitUrbBytes, so a larger transfer size asked for is cut to that.
    const uint32_t most = transferSize_ < kSplitUrbBytes ? transferSize_ : kSplitUrbBytes;
    const uint32_t length = queue_.Take(transfer_->buffer, most);
    libusb_fill_bulk_transfer(transfer_, wiring_.device, wiring_.endpoint, transfer_->buffer,
                              static_cast<int>(length), wiring_.onDone, wiring_.owner, 0);
    // Counted from the claim on, before the submit, so Pending does not dip while the bytes change
    // hands.
    inFlight_ = length;
    return transfer_;
}

void Transmitter::Discard()
{
    queue_.Clear();
    if (inFlight_ != 0) {
        // inFlight_ stays as it is until the transfer comes back and Completed is called.
        libusb_cancel_transfer(transfer_);
    }
}

} // namespace fifo_libftdi
