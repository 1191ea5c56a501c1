// Linux: the device's folder in sysfs, named as the driver's location, and
// its node under /dev/bus/usb.
#include "host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <unistd.h>

namespace board_host {

namespace {

std::string DeviceFolder(const Device &device)
{
    return device.root + "/sys/bus/usb/devices/" + LocationText(device.locId);
}

// Reads the first word only, so the newline that ends a sysfs value does no harm. False when the
// file can't be read, holds no word, or the word has anything after its digits; *value may have
// been written even then. In base 16 "0403" gives 1027.
bool ReadNumber(const std::string &path, int base, unsigned long *value)
{
    std::ifstream file(path);
    std::string text;
    if (!(file >> text)) {
        return false;
    }
    char *end = nullptr;
    *value = std::strtoul(text.c_str(), &end, base);
    return end != text.c_str() && *end == '\0';
}

// The folder is the listed chip's own, and not another device's that
// happens to sit there: a simulated driver's locations name no real port.
bool FolderIsTheChip(const Device &device)
{
    unsigned long vendor = 0;
    unsigned long product = 0;
    // The top byte is the bus. With none, LocationText is empty and the path would be the devices
    // folder itself.
    if (device.locId >> 24 == 0) {
        return false;
    }
    const std::string folder = DeviceFolder(device);
    return ReadNumber(folder + "/idVendor", 16, &vendor) &&
           ReadNumber(folder + "/idProduct", 16, &product) && vendor == device.vendorId &&
           product == device.productId;
}

// Names an interface of configuration 1 as sysfs does, for example "1-2.3:1.0".
std::string InterfaceFolder(const Device &device, int interface)
{
    return DeviceFolder(device) + ":1." + std::to_string(interface);
}

} // namespace

std::string LocationText(uint32_t locId)
{
    const unsigned bus = locId >> 24;
    if (bus == 0) {
        return "";
    }
    std::string text = std::to_string(bus);
    // One port a byte, nearest the bus first, and the first zero ends the path: 0x01020300 is bus
    // 1, port 2, then port 3, so "1-2.3".
    for (int shift = 16; shift >= 0; shift -= 8) {
        const unsigned port = locId >> shift & 0xFFu;
        if (port == 0) {
            break;
        }
        text += (shift == 16 ? "-" : ".") + std::to_string(port);
    }
    return text;
}

// An empty holder means that the folder is not this chip's or that no driver is bound; a driver
// without a ttyUSB entry leaves only tty empty.
KernelHolder InterfaceHolder(const Device &device, int interface)
{
    KernelHolder holder;
    if (!FolderIsTheChip(device)) {
        return holder;
    }
    const std::string folder = InterfaceFolder(device, interface);
    char target[4096];
    // readlink adds no terminating null, so the text is built from the returned length. It fails
    // when the interface has no driver link.
    const ssize_t length = readlink((folder + "/driver").c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return holder;
    }
    const std::string link(target, static_cast<size_t>(length));
    // Keeps the last part of the link, the driver's name. Without a slash, npos plus one wraps to
    // 0 and the whole text stays.
    holder.driver = link.substr(link.rfind('/') + 1);
    if (DIR *entries = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(entries)) {
            const std::string name = entry->d_name;
            if (name.compare(0, 6, "ttyUSB") == 0) {
                holder.tty = "/dev/" + name;
                break;
            }
        }
        closedir(entries);
    }
    return holder;
}

Access DeviceAccess(const Device &device)
{
    Access result;
    unsigned long number = 0;
    // The kernel gives a new device number at each replug, so it is read anew on each call.
    if (!FolderIsTheChip(device) || !ReadNumber(DeviceFolder(device) + "/devnum", 10, &number)) {
        return result;
    }
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03lu", device.locId >> 24, number);
    // The node is reported without the root, while the permission test below goes through the
    // root.
    result.node = node;
    // Refused, not missing: a node that is not there is the driver's to find.
    result.allowed = access((device.root + node).c_str(), R_OK | W_OK) == 0 || errno != EACCES;
    return result;
}

std::string AccessFix()
{
    return "install the udev rule 60-fifo-setup.rules (the fifo-setup package puts it in "
           "/usr/lib/udev/rules.d; from a build tree, copy udev/60-fifo-setup.rules to "
           "/etc/udev/rules.d), join the plugdev group, then replug the board";
}

// Only builds the command for the user to run. tee does the writing because a shell redirection
// would open the file without sudo's rights.
std::string SerialDriverRelease(const Device &device, int interface)
{
    return "echo -n " + LocationText(device.locId) + ":1." + std::to_string(interface) +
           " | sudo tee /sys/bus/usb/drivers/ftdi_sio/unbind";
}

} // namespace board_host
