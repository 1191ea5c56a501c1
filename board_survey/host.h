// What the operating system says of a board beyond the driver: where it
// sits, whether a kernel driver holds a channel, and whether this user may
// open it. Each platform has its own file.
#ifndef FIFO_BOARD_SURVEY_HOST_H
#define FIFO_BOARD_SURVEY_HOST_H

#include <cstdint>
#include <string>

namespace board_host {

// The device list's location as the system names it.
std::string LocationText(uint32_t locId);

struct Device {
    std::string root; // where /sys and /dev are; empty: at the root
    uint32_t locId = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// The kernel driver bound to the channel's interface, and the serial port
// it made of it; both empty when none is, or the system does not say.
struct KernelHolder {
    std::string driver;
    std::string tty;
};
KernelHolder InterfaceHolder(const Device &device, int interface);

struct Access {
    bool allowed = true;
    std::string node; // empty where the system has none to look at
};
Access DeviceAccess(const Device &device);

// What to do where the user may not open the device.
std::string AccessFix();
// The command that takes the interface from the serial driver, for a
// driver that does not take it itself.
std::string SerialDriverRelease(const Device &device, int interface);

} // namespace board_host

#endif
