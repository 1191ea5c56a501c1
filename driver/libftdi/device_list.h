// The FTDI devices on the bus as the vendor's device list gives them: one
// entry per channel, read over libusb without taking any channel from
// whoever holds it.
#ifndef FIFO_LIBFTDI_DEVICE_LIST_H
#define FIFO_LIBFTDI_DEVICE_LIST_H

#include <libusb.h>
#include <string>
#include <vector>

#include "ftd2xx_api.h"

namespace fifo_libftdi {

// Where the device sits, as the kernel names it ("1-4", "2-1.3").
std::string BusPath(libusb_device *device);
// The device list's location: the bus in bits 31-24, the first three ports
// of the path in the bytes below.
uint32_t LocationId(libusb_device *device);

// Every FTDI channel on the bus now, in the order of the buses and their
// ports; false when the bus cannot be listed.
bool ListChannels(std::vector<FT_DEVICE_LIST_INFO_NODE> *entries);

} // namespace fifo_libftdi

#endif
