// Linux: usbfs tells its capabilities on any descriptor of the device node,
// one opened for reading as well as libusb's own.
#include "host_urbs.h"

#include <cstdio>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "adapter_limits.h"

namespace fifo_libftdi {

uint32_t LargestUrb(libusb_device *device)
{
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device),
                  libusb_get_device_address(device));
    const int descriptor = open(node, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return kSplitUrbBytes;
    }
    uint32_t capabilities = 0;
    const bool known = ioctl(descriptor, USBDEVFS_GET_CAPABILITIES, &capabilities) == 0;
    close(descriptor);
    return known && (capabilities & USBDEVFS_CAP_BULK_SCATTER_GATHER) != 0 ? kLargestTransfer
                                                                           : kSplitUrbBytes;
}

} // namespace fifo_libftdi
