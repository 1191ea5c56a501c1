// A device node's ioctls over umockdev's socket, answered by a chip or the
// root hub: the program under test may be any process, and each ioctl
// crosses to the emulator's process and back, with every read of the
// program's memory a round trip of its own.
#ifndef FIFO_EMULATOR_SOCKET_TRANSPORT_H
#define FIFO_EMULATOR_SOCKET_TRANSPORT_H

#include <map>
#include <memory>

#include <umockdev.h>

#include "thread_annotations.h"
#include "usbfs_core.h"

namespace fifo_emulator {

class SocketTransport {
public:
    explicit SocketTransport(UsbfsCore &device);
    ~SocketTransport();
    SocketTransport(const SocketTransport &) = delete;
    SocketTransport &operator=(const SocketTransport &) = delete;

    // The handler for umockdev_testbed_attach_ioctl.
    UMockdevIoctlBase *Handler() const { return handler_; }

private:
    static gboolean OnIoctl(UMockdevIoctlBase *base, UMockdevIoctlClient *client, gpointer self);
    static void OnVanished(UMockdevIoctlBase *base, UMockdevIoctlClient *client, gpointer self);
    std::shared_ptr<Opener> OpenerOf(UMockdevIoctlClient *client) EXCLUDES(mutex_);

    UsbfsCore &device_;
    UMockdevIoctlBase *handler_;
    // umockdev's handlers reach the openers, on whichever thread it calls
    // them. Let go before the device is asked; a transport's lock comes
    // before the device's.
    fifo_locking::Mutex mutex_ ACQUIRED_BEFORE(HostedDevice::mutex_);
    std::map<UMockdevIoctlClient *, std::shared_ptr<Opener>> openers_ GUARDED_BY(mutex_);
};

} // namespace fifo_emulator

#endif
