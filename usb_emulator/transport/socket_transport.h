// A device node's ioctls over umockdev's socket, answered by a chip or the
// root hub: the program under test may be any process, and each ioctl
// crosses to the emulator's process and back, with every read of the
// program's memory a round trip of its own. A descriptor whose program has
// this project's preload polls ready only while a URB of it can be reaped
// (preload/socket_node.h), and a chip's time then moves on while the
// program waits, as its clock (chip_clock.h) moves it.
#ifndef FIFO_EMULATOR_SOCKET_TRANSPORT_H
#define FIFO_EMULATOR_SOCKET_TRANSPORT_H

#include <map>
#include <memory>

#include <umockdev.h>

#include "chip_clock.h"
#include "emulated_chip.h"
#include "thread_annotations.h"
#include "usbfs_core.h"

namespace fifo_emulator {

class SocketOpener;

class SocketTransport {
public:
    // A chip's node.
    explicit SocketTransport(EmulatedChip &chip);
    // The node of a device that does nothing by itself: the root hub.
    explicit SocketTransport(UsbfsCore &device);
    ~SocketTransport();
    SocketTransport(const SocketTransport &) = delete;
    SocketTransport &operator=(const SocketTransport &) = delete;

    // The handler for umockdev_testbed_attach_ioctl.
    UMockdevIoctlBase *Handler() const { return handler_; }

private:
    static gboolean OnIoctl(UMockdevIoctlBase *base, UMockdevIoctlClient *client, gpointer self);
    static void OnVanished(UMockdevIoctlBase *base, UMockdevIoctlClient *client, gpointer self);
    std::shared_ptr<SocketOpener> OpenerOf(UMockdevIoctlClient *client) EXCLUDES(mutex_);
    // Returns 0 or the errno the ioctl fails with.
    int Answer(UsbfsCall &call, SocketOpener &opener);
    // What poll reports on the node for the descriptor now.
    short PollEvents(SocketOpener &opener);
    // The ready channel is emptied, unless a URB of the descriptor's is
    // done.
    void Unready(SocketOpener &opener);

    UsbfsCore &device_;
    UMockdevIoctlBase *handler_;
    // umockdev's handlers reach the openers, on whichever thread it calls
    // them. Let go before the device is asked; a transport's lock comes
    // before the device's.
    fifo_locking::Mutex mutex_ ACQUIRED_BEFORE(HostedDevice::mutex_);
    std::map<UMockdevIoctlClient *, std::shared_ptr<SocketOpener>> openers_ GUARDED_BY(mutex_);
    std::unique_ptr<ChipClock> clock_; // none for the root hub
};

} // namespace fifo_emulator

#endif
