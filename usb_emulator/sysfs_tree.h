// The folders the kernel makes in /sys for a USB device and its
// interfaces, written as umockdev's device descriptions. Every attribute
// follows from the device's descriptors and strings, in the kernel's own
// format, so that lsusb, udev rules and libusb read what they would read
// of a real device.
#ifndef FIFO_EMULATOR_SYSFS_TREE_H
#define FIFO_EMULATOR_SYSFS_TREE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "emulated_chip.h"

namespace fifo_emulator {

// The host controller the bus hangs from, and the folder of its root hub.
const char *const kHostControllerPath = "/devices/pci0000:00/0000:00:14.0";
const char *const kRootHubPath = "/devices/pci0000:00/0000:00:14.0/usb1";

struct SysfsDevice {
    std::string path; // below /sys
    int busnum = 1;
    int devnum = 1;
    std::string devpath; // the chain of ports from the root hub; "0" for the root hub itself
    // The device descriptor, then its one configuration's descriptors.
    std::vector<uint8_t> descriptors;
    std::map<uint8_t, std::string> strings; // by string index
    bool configured = true;
    int maxchild = 0;            // a hub's ports
    std::string deviceDriver;    // bound to the device
    std::string interfaceDriver; // bound to each interface; empty: none
};

// The root hub of an xHCI controller's high-speed bus, as this machine's
// kernel would describe itself in it.
SysfsDevice RootHub(int ports);
// A chip on the root hub's port, with the device number the bus gave it.
SysfsDevice ChipOnPort(const ChipModel &model, int port, int devnum);
// The folders of the device's interfaces, below /sys.
std::vector<std::string> InterfacePaths(const SysfsDevice &device);
// The port of the root hub a bus's board sits on, boards counted from 0 in
// the order attached: from port 2 on.
int BoardPort(size_t board);

// An exclusive flock on the file at path, made when missing, held while
// the object lives; read-only, so every user the testbed lets in can take
// it. Without the file nothing is held, as before any program shared what
// it guards.
class FileLock {
public:
    explicit FileLock(const std::string &path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    int descriptor_;
};

// Held while the tree below root/sys changes, by every process and thread
// that changes it: fifo-emulate adds and removes boards while a chip,
// inside the program or in fifo-emulate's own socket thread, shows its
// bindings there, and umockdev gives up on a folder that changes under it.
class TreeLock : public FileLock {
public:
    explicit TreeLock(const std::string &root) : FileLock(root + "/.tree-lock") {}
};

// The kernel's serial driver, which the chip's interfaces come bound to.
const char *const kSerialDriver = "ftdi_sio";
// Shows the interface bound to the driver, or to none when it is empty, in
// the tree below root/sys, as the kernel shows a change of binding: the
// interface's driver link and its uevent's DRIVER; bound to the serial
// driver, the serial port the driver makes of it, whose tty takes the
// lowest ttyUSB number free on the machine, and loses it on unbinding.
// Nothing changes of an interface whose folder is not there. Takes the
// tree's lock.
void ShowBinding(const std::string &root, const std::string &interfacePath,
                 const std::string &driver);

// The device and its interfaces (those of its configuration, when it is
// configured), as umockdev_testbed_add_from_string takes them.
std::string SysfsDescription(const SysfsDevice &device);
// The host controller's own folder, whose driver lsusb names for the bus.
std::string HostControllerDescription();

} // namespace fifo_emulator

#endif
