// One ioctl on the chip's device node as a transport brings it. The chip
// answers it the same whether it came over umockdev's socket from another
// process or from a thread of the program the chip lives in.
#ifndef FIFO_EMULATOR_USBFS_CALL_H
#define FIFO_EMULATOR_USBFS_CALL_H

#include <cstddef>
#include <cstdint>
#include <linux/usbdevice_fs.h>
#include <memory>

namespace fifo_emulator {

// One open descriptor of the device node. The chip tells them apart by
// identity and keeps one for as long as it holds a claim or a URB of it.
class Opener {
public:
    virtual ~Opener() = default;
    // False once the program has closed the descriptor.
    virtual bool Open() const = 0;
    // One of its URBs may now be reaped, or the device is gone; called once
    // the chip's lock is let go, from whichever thread held it.
    virtual void UrbCompleted() {}
};

// A URB from its submit to its reap: the program's usbdevfs_urb and
// buffer as the chip reads and changes them, and what the transport holds
// to keep them.
struct UrbMemory {
    usbdevfs_urb *urb = nullptr;
    uint8_t *buffer = nullptr;
    unsigned long address = 0; // the URB's address in the program, as a discard names it
    std::shared_ptr<void> keep;
};

class UsbfsCall {
public:
    virtual unsigned long Request() const = 0;
    virtual const std::shared_ptr<Opener> &Caller() const = 0;
    // The size bytes the argument points at, which the chip may change;
    // null when the program's memory there cannot be read.
    virtual void *Pointed(size_t size) = 0;
    // The argument itself, for the requests that pass a value.
    virtual unsigned long Value() const = 0;
    // The URB the argument points at, with its buffer; false when it
    // cannot be read.
    virtual bool Urb(UrbMemory *urb) = 0;
    // Aims the URB pointer the argument points at at a reaped URB.
    virtual bool AnswerReap(const UrbMemory &urb) = 0;

    // What the ioctl returns when it succeeds: 0, or the count of the few
    // that answer with one.
    void Returns(int value) { returns_ = value; }
    int Returned() const { return returns_; }

protected:
    ~UsbfsCall() = default;

private:
    int returns_ = 0;
};

} // namespace fifo_emulator

#endif
