/*
 * Builds the device list from a fresh libusb scan, in a libusb context that lives only for that
 * scan. ListChannels picks out the supported chips, and ListChip opens each one briefly for its
 * strings and appends an entry per channel. The handle table is asked first whether this process
 * has the channel open, and only otherwise is the interface probed with a short claim. The entries
 * are plain values, so they stay usable after the context is gone.
 */
#include "device_list.h"

#include <algorithm>
#include <cstring>

#include "chip_models.h"
#include "handle_table.h"

namespace fifo_libftdi {

namespace {

std::string StringOf(libusb_device_handle *handle, uint8_t index)
{
    // A string descriptor's length is one byte, so it holds at most (255 - 2) / 2 = 126
    // characters, which fit here with the terminator.
    unsigned char text[128];
    if (handle == nullptr || index == 0) {
        return {};
    }
    const int length =
        libusb_get_string_descriptor_ascii(handle, index, text, static_cast<int>(sizeof text));
    return length > 0
               ? std::string(reinterpret_cast<const char *>(text), static_cast<size_t>(length))
               : std::string();
}

// Cuts text that does not fit and always terminates it: with size 16, 20 characters become 15 and
// a NUL. size must be at least 1, or size - 1 wraps around.
void CopyText(char *destination, size_t size, const std::string &text)
{
    const size_t length = text.size() < size ? text.size() : size - 1;
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

// Whether someone else holds the channel: the kernel's serial driver bound
// to it, or another program's claim, which a claim of ours is refused for.
// A claim that succeeds is let go at once; no driver is detached.
bool HeldElsewhere(libusb_device_handle *handle, int channel)
{
    if (libusb_kernel_driver_active(handle, channel) == 1) {
        return true;
    }
    const int claimed = libusb_claim_interface(handle, channel);
    if (claimed == LIBUSB_SUCCESS) {
        libusb_release_interface(handle, channel);
    }
    // Only a busy interface counts as held; a claim that fails for another reason does not mark
    // the channel as taken.
    return claimed == LIBUSB_ERROR_BUSY;
}

void ListChip(libusb_device *device, const libusb_device_descriptor &descriptor, int channels,
              std::vector<FT_DEVICE_LIST_INFO_NODE> *entries)
{
    libusb_device_handle *handle = nullptr;
    // Not ours to open: the descriptor's fields, no strings, and taken.
    const bool refused = libusb_open(device, &handle) != LIBUSB_SUCCESS;
    // After a refused open the handle is still null, for which StringOf returns an empty string.
    const std::string serial = StringOf(handle, descriptor.iSerialNumber);
    const std::string product = StringOf(handle, descriptor.iProduct);
    const uint8_t bus = libusb_get_bus_number(device);
    const uint8_t address = libusb_get_device_address(device);
    for (int channel = 0; channel < channels; ++channel) {
        FT_DEVICE_LIST_INFO_NODE entry{};
        entry.Type = DeviceTypeOf(descriptor.bcdDevice);
        entry.Flags = IsHighSpeed(entry.Type) ? FT_FLAGS_HISPEED : 0;
        entry.ID = static_cast<uint32_t>(descriptor.idVendor) << 16 | descriptor.idProduct;
        entry.LocId = LocationId(device);
        // On a chip with several channels, serial "X1" becomes "X1A" and "X1B", and description
        // "Y" becomes "Y A" and "Y B". An empty string stays empty, without a lone letter.
        const std::string letter =
            channels > 1 ? std::string(1, static_cast<char>('A' + channel)) : std::string();
        CopyText(entry.SerialNumber, sizeof entry.SerialNumber,
                 serial.empty() ? serial : serial + letter);
        CopyText(entry.Description, sizeof entry.Description,
                 product.empty() || letter.empty() ? product : product + " " + letter);
        entry.ftHandle = HandleReaching(bus, address, channel);
        // The order matters: refused is tested first, so HeldElsewhere never gets a null handle,
        // and a channel open in this process is not probed.
        if (refused || (entry.ftHandle == nullptr && HeldElsewhere(handle, channel))) {
            entry.Flags |= FT_FLAGS_OPENED;
        }
        entries->push_back(entry);
    }
    if (handle != nullptr) {
        libusb_close(handle);
    }
}

} // namespace

std::string BusPath(libusb_device *device)
{
    uint8_t ports[8];
    const int depth = libusb_get_port_numbers(device, ports, static_cast<int>(sizeof ports));
    std::string path = std::to_string(libusb_get_bus_number(device));
    // A root hub has no ports and an error gives a negative depth; either way the path is the bus
    // number alone.
    for (int index = 0; index < depth; ++index) {
        path += (index == 0 ? "-" : ".") + std::to_string(ports[index]);
    }
    return path;
}

uint32_t LocationId(libusb_device *device)
{
    uint8_t ports[8];
    const int depth = libusb_get_port_numbers(device, ports, static_cast<int>(sizeof ports));
    uint32_t location = static_cast<uint32_t>(libusb_get_bus_number(device)) << 24;
    for (int index = 0; index < depth && index < 3; ++index) {
        // The shifts are 16, 8 and 0, so bus 2 with ports 1 and 3 gives 0x02010300. Devices that
        // differ only beyond the third port share a location.
        location |= static_cast<uint32_t>(ports[index]) << (16 - 8 * index);
    }
    return location;
}

bool ListChannels(std::vector<FT_DEVICE_LIST_INFO_NODE> *entries)
{
    libusb_context *usb = nullptr;
    if (libusb_init(&usb) != LIBUSB_SUCCESS) {
        return false;
    }
    libusb_device **devices = nullptr;
    const ssize_t count = libusb_get_device_list(usb, &devices);
    for (ssize_t index = 0; index < count; ++index) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(devices[index], &descriptor) != LIBUSB_SUCCESS) {
            continue;
        }
        const int channels = ChannelsOf(descriptor.idVendor, descriptor.idProduct);
        if (channels > 0) {
            ListChip(devices[index], descriptor, channels, entries);
        }
    }
    // A negative count is an error and leaves no list to free. Otherwise the list and its device
    // references go before the context does.
    if (count >= 0) {
        libusb_free_device_list(devices, 1);
    }
    libusb_exit(usb);
    // In the order of the bus and its ports, whatever order libusb found
    // them in, each chip's channels A first.
    std::stable_sort(entries->begin(), entries->end(),
                     [](const FT_DEVICE_LIST_INFO_NODE &a, const FT_DEVICE_LIST_INFO_NODE &b) {
                         // Channels of one chip compare equal here, so the stable sort keeps them
                         // in the order ListChip appended them.
                         return a.LocId < b.LocId;
                     });
    return count >= 0;
}

} // namespace fifo_libftdi
