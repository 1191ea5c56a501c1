// The bus's root hub as usbfs shows an xHCI controller's high-speed root
// hub to a program: the descriptors and strings its /sys folder holds, its
// status, the hub class's descriptor and the status of each port, with the
// kernel's hub driver bound to its one interface, so a program may read
// it but claim nothing of it. A request the hub does not answer stalls.
#ifndef FIFO_EMULATOR_EMULATED_ROOT_HUB_H
#define FIFO_EMULATOR_EMULATED_ROOT_HUB_H

#include <cstdint>
#include <vector>

#include "control_responder.h"
#include "sysfs_tree.h"
#include "thread_annotations.h"
#include "urb_queue.h"
#include "usbfs_device.h"

namespace fifo_emulator {

class EmulatedRootHub : public UsbfsDevice {
public:
    // The hub as its /sys folder describes it; every port empty.
    explicit EmulatedRootHub(SysfsDevice hub);

    // A high-speed device is on the port (counted from 1) from now on, or
    // has left it.
    void Connect(int port) EXCLUDES(mutex_);
    void Disconnect(int port) EXCLUDES(mutex_);

    int Ioctl(UsbfsCall &call) override EXCLUDES(mutex_);
    void Closed(const Opener *opener) override EXCLUDES(mutex_);

private:
    int AnswerCall(UsbfsCall &call) REQUIRES(mutex_);
    int SubmitUrb(UsbfsCall &call) REQUIRES(mutex_);
    // Answers a request with data of up to setup.length bytes; 0, or the
    // errno of a stall.
    int Answer(const Setup &setup, uint8_t *data, int *actualLength) const REQUIRES(mutex_);
    int Descriptor(const Setup &setup, uint8_t *data, int *actualLength) const;
    std::vector<uint8_t> HubDescriptor() const;
    std::vector<uint8_t> PortStatus(int port) const REQUIRES(mutex_);

    const SysfsDevice hub_;
    mutable fifo_locking::Mutex mutex_;
    std::vector<bool> connected_ GUARDED_BY(mutex_); // by port, from port 1
    UrbOutcomes outcomes_ GUARDED_BY(mutex_);
};

} // namespace fifo_emulator

#endif
