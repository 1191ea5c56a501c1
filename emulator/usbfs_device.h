// A device node's usbfs side, whichever device it is: a transport hands it
// each ioctl and tells it when a descriptor is closed.
#ifndef FIFO_EMULATOR_USBFS_DEVICE_H
#define FIFO_EMULATOR_USBFS_DEVICE_H

#include "usbfs_call.h"

namespace fifo_emulator {

class UsbfsDevice {
public:
    virtual ~UsbfsDevice() = default;
    // Answers one ioctl, returning 0 or its errno.
    virtual int Ioctl(UsbfsCall &call) = 0;
    // A descriptor is closed: what it held is released, as the kernel does.
    virtual void Closed(const Opener *opener) = 0;
};

} // namespace fifo_emulator

#endif
