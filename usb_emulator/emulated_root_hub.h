// The bus's root hub as usbfs shows an xHCI controller's high-speed root
// hub to a program: the descriptors and strings its /sys folder holds, its
// status, the hub class's descriptor and the status of each port, with the
// kernel's hub driver bound to its one interface, so a program may read
// it but claim nothing of it; a usbfs core hosts it. A request the hub
// does not answer stalls.
#ifndef FIFO_EMULATOR_EMULATED_ROOT_HUB_H
#define FIFO_EMULATOR_EMULATED_ROOT_HUB_H

#include <cstdint>
#include <vector>

#include "control_responder.h"
#include "sysfs_tree.h"
#include "thread_annotations.h"
#include "urb_queue.h"
#include "usbfs_core.h"

namespace fifo_emulator {

class EmulatedRootHub : public HostedDevice {
public:
    // The hub as its /sys folder describes it; every port empty.
    explicit EmulatedRootHub(SysfsDevice hub);

    // A high-speed device is on the port (counted from 1) from now on, or
    // has left it.
    void Connect(int port) EXCLUDES(mutex_);
    void Disconnect(int port) EXCLUDES(mutex_);

    // The usbfs side of its device node, for a transport.
    UsbfsCore &Usbfs() { return usbfs_; }

private:
    bool Configured() const override REQUIRES(mutex_) { return true; }
    int InterfaceOfEndpoint(uint8_t endpoint) const override REQUIRES(mutex_);
    int SubmitControl(PendingUrb pending, const Setup &setup) override REQUIRES(mutex_);
    int SubmitData(PendingUrb pending) override REQUIRES(mutex_);
    int SetConfiguration(unsigned configuration) override REQUIRES(mutex_);
    int SetInterface(UsbfsCall &call) override REQUIRES(mutex_);
    int ClearHalt(UsbfsCall &call) override REQUIRES(mutex_);
    int ResetEndpoint(UsbfsCall &call) override REQUIRES(mutex_);
    int Reset() override REQUIRES(mutex_);
    // Answers a request with data of up to setup.length bytes; 0, or the
    // errno of a stall.
    int Answer(const Setup &setup, uint8_t *data, int *actualLength) const REQUIRES(mutex_);
    int Descriptor(const Setup &setup, uint8_t *data, int *actualLength) const;
    std::vector<uint8_t> HubDescriptor() const;
    std::vector<uint8_t> PortStatus(int port) const REQUIRES(mutex_);

    const SysfsDevice hub_;
    std::vector<bool> connected_ GUARDED_BY(mutex_); // by port, from port 1
    UsbfsCore usbfs_;
};

} // namespace fifo_emulator

#endif
