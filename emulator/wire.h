// The chip's wire format and the URB at an ioctl's far end, shared by the
// emulated chip's parts.
#ifndef FIFO_EMULATOR_WIRE_H
#define FIFO_EMULATOR_WIRE_H

#include <cerrno>
#include <cstdint>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include "emulated_chip.h"

namespace usb_emulation {
namespace wire {

const uint32_t kPacketSize = 512;
const uint32_t kStatusBytes = 2;
const uint32_t kPacketData = kPacketSize - kStatusBytes;
const uint8_t kModemStatus[2] = {0x31, 0x60};

inline usbdevfs_urb *UrbOf(UMockdevIoctlData *data)
{
    return reinterpret_cast<usbdevfs_urb *>(data->data);
}

inline int ErrnoOf(How how)
{
    switch (how) {
    case How::Stall:
        return EPIPE;
    case How::Eproto:
        return EPROTO;
    case How::Overflow:
        return EOVERFLOW;
    default:
        return ENODEV;
    }
}

} // namespace wire
} // namespace usb_emulation

#endif
