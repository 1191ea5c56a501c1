// How large a URB the host takes for one bulk transfer: one with a
// scatter-gather list (an xHCI host) takes a whole transfer as one URB,
// where libusb splits it for any other into a series of URBs.
#ifndef FIFO_LIBFTDI_HOST_URBS_H
#define FIFO_LIBFTDI_HOST_URBS_H

#include <cstdint>
#include <libusb.h>

namespace fifo_libftdi {

// kLargestTransfer where the host takes a transfer that large as one URB,
// else kSplitUrbBytes. libusb keeps what it knows of the host to itself, so
// the answer comes from the operating system.
uint32_t LargestUrb(libusb_device *device);

} // namespace fifo_libftdi

#endif
