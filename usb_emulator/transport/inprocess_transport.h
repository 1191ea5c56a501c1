// The chip's ioctls answered inside the program that makes them, as the
// kernel answers usbfs: on the caller's own thread, under the chip's lock,
// with the program's URBs read and written where they are; the program's
// event loop wakes only when a URB has completed. A clock of its own
// (chip_clock.h) moves the chip's time on between the calls.
// Needs this project's preload library in the process, ahead of
// umockdev's; umockdev keeps the /sys tree and the device node. The chip
// belongs to the process that attached it: a process forked from it
// without exec has no clock thread, so its opens and ioctls of the node
// fail with ENODEV, and say why once on standard error.
#ifndef FIFO_EMULATOR_INPROCESS_TRANSPORT_H
#define FIFO_EMULATOR_INPROCESS_TRANSPORT_H

#include <memory>
#include <string>
#include <sys/types.h>

#include "chip_clock.h"
#include "emulated_chip.h"
#include "thread_annotations.h"

namespace fifo_emulator {

class InprocessTransport {
public:
    // Throws std::runtime_error when the preload library is not loaded.
    InprocessTransport(EmulatedChip &chip, std::string devnode);
    ~InprocessTransport();
    InprocessTransport(const InprocessTransport &) = delete;
    InprocessTransport &operator=(const InprocessTransport &) = delete;

    // Whether the program has opened the device node since the attach.
    bool Opened() const EXCLUDES(mutex_);

private:
    struct Handle;
    static void *OnOpened(void *self);
    static int OnIoctl(void *handle, unsigned long request, void *argument);
    static int OnReadyDescriptor(void *handle);
    static short OnPollEvents(void *handle);
    static void OnClosed(void *handle);
    // The descriptor stops polling ready, unless a URB of it is done.
    void Unready(const Handle &held);
    // False, once said why, in a process the chip does not belong to.
    bool InOwnProcess() const;

    EmulatedChip &chip_; // for its clock
    UsbfsCore &usbfs_;
    const std::string devnode_;
    const pid_t owner_;
    const unsigned forksAtStart_; // the process's forks when the chip was made
    void (*detach_)(const char *) = nullptr;
    mutable fifo_locking::Mutex mutex_ ACQUIRED_BEFORE(HostedDevice::mutex_);
    bool opened_ GUARDED_BY(mutex_) = false;
    std::unique_ptr<ChipClock> clock_;
};

} // namespace fifo_emulator

#endif
