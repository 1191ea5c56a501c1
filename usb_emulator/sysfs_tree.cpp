#include "sysfs_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/file.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "descriptors.h"
#include "number_text.h"

namespace fifo_emulator {

namespace {

const uint8_t kInterfaceType = 0x04;
const uint8_t kEndpointType = 0x05;
const int kUsbDeviceMajor = 189;

uint8_t Bcd(unsigned value) { return static_cast<uint8_t>((value / 10 % 10) << 4 | value % 10); }

std::string Format(const char *format, unsigned value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

unsigned Le16(const std::vector<uint8_t> &bytes, size_t at)
{
    return static_cast<unsigned>(bytes.at(at) | bytes.at(at + 1) << 8);
}

// One attribute's line: the kernel ends each value with a newline, which
// umockdev's description takes escaped, as it takes a backslash. A value
// the kernel has not got (the active configuration's, with none) is an
// empty file, which libusb reads as unconfigured.
std::string Attribute(const std::string &name, const std::string &value)
{
    std::string escaped;
    for (const char c : value) {
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return "A: " + name + "=" + escaped + (value.empty() ? "" : "\\n") + "\n";
}

// A symlink's target from a folder below /sys to another.
std::string FromFolder(const std::string &path, const std::string &target)
{
    std::string up;
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        up += "../";
    }
    return up + target;
}

std::string DriverLink(const std::string &path, const std::string &bus, const std::string &driver)
{
    return "L: driver=" + FromFolder(path, "bus/" + bus + "/drivers/" + driver) + "\n";
}

std::string StringOr(const SysfsDevice &device, uint8_t index, const std::string &none)
{
    const auto found = device.strings.find(index);
    return found == device.strings.end() ? none : found->second;
}

// An endpoint's folder inside its device's or interface's, as the kernel
// shows a high-speed endpoint.
std::string EndpointAttributes(const std::vector<uint8_t> &descriptor)
{
    const unsigned address = descriptor[2];
    const unsigned attributes = descriptor[3];
    const unsigned interval = descriptor[6];
    const char *const types[] = {"Control", "Isoc", "Bulk", "Interrupt"};
    const unsigned type = attributes & 0x03;
    const bool in = (address & 0x80) != 0;
    // In microframes: the NAK rate of a control or bulk OUT endpoint, the
    // period of a periodic one.
    unsigned microframes = 0;
    if ((type == 1 || type == 3) && interval > 0) {
        microframes = 1u << (interval - 1);
    } else if (type == 0 || !in) {
        microframes = interval;
    }
    const unsigned microseconds = microframes * 125;
    const std::string period = microseconds % 1000 != 0
                                   ? std::to_string(microseconds) + "us"
                                   : std::to_string(microseconds / 1000) + "ms";
    const std::string folder = "ep_" + number_text::HexDigits(address, 2) + "/";
    return Attribute(folder + "bLength", number_text::HexDigits(descriptor[0], 2)) +
           Attribute(folder + "bEndpointAddress", number_text::HexDigits(address, 2)) +
           Attribute(folder + "bmAttributes", number_text::HexDigits(attributes, 2)) +
           Attribute(folder + "bInterval", number_text::HexDigits(interval, 2)) +
           Attribute(folder + "wMaxPacketSize", number_text::HexDigits(Le16(descriptor, 4), 4)) +
           Attribute(folder + "type", types[type]) +
           Attribute(folder + "direction", type == 0 ? "both"
                                           : in      ? "in"
                                                     : "out") +
           Attribute(folder + "interval", period);
}

struct Interface {
    std::vector<uint8_t> descriptor;
    std::vector<std::vector<uint8_t>> endpoints;
};

// The interfaces of the configuration that follows the device descriptor.
std::vector<Interface> InterfacesOf(const std::vector<uint8_t> &descriptors)
{
    std::vector<Interface> interfaces;
    for (size_t at = 18 + 9; at + 2 <= descriptors.size() && descriptors[at] > 0;
         at += descriptors[at]) {
        const std::vector<uint8_t> one(descriptors.begin() + static_cast<long>(at),
                                       descriptors.begin() +
                                           static_cast<long>(at + descriptors[at]));
        if (one[1] == kInterfaceType) {
            interfaces.push_back({one, {}});
        } else if (one[1] == kEndpointType && !interfaces.empty()) {
            interfaces.back().endpoints.push_back(one);
        }
    }
    return interfaces;
}

std::string InterfacePath(const SysfsDevice &device, const Interface &interface)
{
    return device.path + "/" + std::to_string(device.busnum) + "-" + device.devpath + ":" +
           std::to_string(device.descriptors[18 + 5]) + "." +
           std::to_string(interface.descriptor[2]);
}

std::string InterfaceDescription(const SysfsDevice &device, const Interface &interface)
{
    const std::vector<uint8_t> &d = device.descriptors;
    const std::vector<uint8_t> &i = interface.descriptor;
    const std::string path = InterfacePath(device, interface);
    char modalias[96];
    std::snprintf(modalias, sizeof modalias,
                  "usb:v%04Xp%04Xd%04Xdc%02Xdsc%02Xdp%02Xic%02Xisc%02Xip%02Xin%02X", Le16(d, 8),
                  Le16(d, 10), Le16(d, 12), d[4], d[5], d[6], i[5], i[6], i[7], i[2]);
    std::string text = "P: " + path + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n";
    if (!device.interfaceDriver.empty()) {
        text += "E: DRIVER=" + device.interfaceDriver + "\n";
    }
    text += "E: PRODUCT=" + number_text::HexDigits(Le16(d, 8), 1) + "/" +
            number_text::HexDigits(Le16(d, 10), 1) + "/" + number_text::HexDigits(Le16(d, 12), 1) +
            "\n" + "E: TYPE=" + std::to_string(d[4]) + "/" + std::to_string(d[5]) + "/" +
            std::to_string(d[6]) + "\n" + "E: INTERFACE=" + std::to_string(i[5]) + "/" +
            std::to_string(i[6]) + "/" + std::to_string(i[7]) + "\n" + "E: MODALIAS=" + modalias +
            "\n";
    text += Attribute("bInterfaceNumber", number_text::HexDigits(i[2], 2)) +
            Attribute("bAlternateSetting", Format("%2d", i[3])) +
            Attribute("bNumEndpoints", number_text::HexDigits(i[4], 2)) +
            Attribute("bInterfaceClass", number_text::HexDigits(i[5], 2)) +
            Attribute("bInterfaceSubClass", number_text::HexDigits(i[6], 2)) +
            Attribute("bInterfaceProtocol", number_text::HexDigits(i[7], 2)) +
            Attribute("modalias", modalias) + Attribute("authorized", "1") +
            Attribute("supports_autosuspend", "1");
    if (i[8] != 0) {
        text += Attribute("interface", StringOr(device, i[8], ""));
    }
    for (const std::vector<uint8_t> &endpoint : interface.endpoints) {
        text += EndpointAttributes(endpoint);
    }
    if (!device.interfaceDriver.empty()) {
        text += DriverLink(path, "usb", device.interfaceDriver);
    }
    return text;
}

} // namespace

SysfsDevice RootHub(int ports)
{
    // Its release number is the kernel's version, as the kernel gives it.
    utsname system{};
    uname(&system);
    unsigned major = 0;
    unsigned minor = 0;
    std::sscanf(system.release, "%u.%u", &major, &minor);
    SysfsDevice hub;
    hub.path = kRootHubPath;
    hub.devpath = "0";
    // A USB 2.0 hub with one transaction translator, whose interrupt
    // endpoint reports a change on any of up to 31 ports.
    hub.descriptors = {18,   0x01,       0x00,       0x02, 0x09, 0x00, 0x01, 64, 0x6b, 0x1d, 0x02,
                       0x00, Bcd(minor), Bcd(major), 3,    2,    1,    1,    9,  0x02, 25,   0,
                       1,    1,          0,          0xE0, 0,    9,    0x04, 0,  0,    1,    0x09,
                       0,    0,          0,          7,    0x05, 0x81, 0x03, 4,  0,    12};
    hub.strings = {{1, "0000:00:14.0"},
                   {2, "xHCI Host Controller"},
                   {3, std::string(system.sysname) + " " + system.release + " xhci-hcd"}};
    hub.maxchild = ports;
    hub.deviceDriver = "usb";
    hub.interfaceDriver = "hub";
    return hub;
}

SysfsDevice ChipOnPort(const ChipModel &model, int port, int devnum)
{
    SysfsDevice chip;
    chip.path = std::string(kRootHubPath) + "/1-" + std::to_string(port);
    chip.devnum = devnum;
    chip.devpath = std::to_string(port);
    chip.descriptors = Descriptors(model);
    // The kernel shows what the chip's string descriptors say, in UTF-8.
    for (const uint8_t index : {kManufacturerIndex, kProductIndex, kSerialIndex}) {
        std::vector<uint8_t> descriptor;
        chip.strings[index] =
            StringDescriptor(model, index, &descriptor) ? Utf8OfStringDescriptor(descriptor) : "";
    }
    chip.configured = model.configured;
    chip.deviceDriver = "usb";
    // The kernel binds its serial driver to each channel as the chip
    // comes; the chip answers a driver query the same way.
    chip.interfaceDriver = kSerialDriver;
    return chip;
}

std::string SysfsDescription(const SysfsDevice &device)
{
    const std::vector<uint8_t> &d = device.descriptors;
    const uint8_t *config = d.data() + 18;
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/%03d/%03d", device.busnum, device.devnum);
    // The kernel's file of an attribute of the active configuration is
    // empty while the device has none.
    auto configured = [&](const std::string &value) { return device.configured ? value : ""; };
    std::string text = "P: " + device.path + "\nN: " + node + "\n" +
                       "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + node + "\n" +
                       "E: DRIVER=" + device.deviceDriver + "\n" +
                       "E: PRODUCT=" + number_text::HexDigits(Le16(d, 8), 1) + "/" +
                       number_text::HexDigits(Le16(d, 10), 1) + "/" +
                       number_text::HexDigits(Le16(d, 12), 1) + "\n" +
                       "E: TYPE=" + std::to_string(d[4]) + "/" + std::to_string(d[5]) + "/" +
                       std::to_string(d[6]) + "\n" +
                       "E: BUSNUM=" + Format("%03u", static_cast<unsigned>(device.busnum)) + "\n" +
                       "E: DEVNUM=" + Format("%03u", static_cast<unsigned>(device.devnum)) + "\n";
    const unsigned minor = static_cast<unsigned>((device.busnum - 1) * 128 + device.devnum - 1);
    text += "E: MAJOR=" + std::to_string(kUsbDeviceMajor) + "\nE: MINOR=" + std::to_string(minor) +
            "\n" + Attribute("dev", std::to_string(kUsbDeviceMajor) + ":" + std::to_string(minor));
    text += Attribute("busnum", std::to_string(device.busnum)) +
            Attribute("devnum", std::to_string(device.devnum)) +
            Attribute("devpath", device.devpath) +
            Attribute("idVendor", number_text::HexDigits(Le16(d, 8), 4)) +
            Attribute("idProduct", number_text::HexDigits(Le16(d, 10), 4)) +
            Attribute("bcdDevice", number_text::HexDigits(Le16(d, 12), 4)) +
            Attribute("bDeviceClass", number_text::HexDigits(d[4], 2)) +
            Attribute("bDeviceSubClass", number_text::HexDigits(d[5], 2)) +
            Attribute("bDeviceProtocol", number_text::HexDigits(d[6], 2)) +
            Attribute("bMaxPacketSize0", std::to_string(d[7])) +
            Attribute("bNumConfigurations", std::to_string(d[17])) +
            Attribute("version", Format("%2x", d[3]) + "." + number_text::HexDigits(d[2], 2)) +
            Attribute("speed", "480") + Attribute("rx_lanes", "1") + Attribute("tx_lanes", "1") +
            Attribute("maxchild", std::to_string(device.maxchild)) +
            Attribute("bConfigurationValue", configured(std::to_string(config[5]))) +
            Attribute("bNumInterfaces", configured(Format("%2d", config[4]))) +
            Attribute("bmAttributes", configured(Format("%2x", config[7]))) +
            Attribute("bMaxPower", configured(std::to_string(config[8] * 2) + "mA")) +
            Attribute("configuration", configured(StringOr(device, config[6], ""))) +
            Attribute("authorized", "1") + Attribute("avoid_reset_quirk", "0") +
            Attribute("quirks", "0x0") + Attribute("ltm_capable", "no") +
            Attribute("removable", "unknown");
    const std::pair<const char *, uint8_t> strings[] = {
        {"manufacturer", d[14]}, {"product", d[15]}, {"serial", d[16]}};
    for (const auto &string : strings) {
        if (string.second != 0) {
            text += Attribute(string.first, StringOr(device, string.second, ""));
        }
    }
    text += EndpointAttributes({7, kEndpointType, 0x00, 0x00, d[7], 0x00, 0x00});
    text += "H: descriptors=";
    for (const uint8_t byte : d) {
        text += number_text::HexDigits(byte, 2);
    }
    text += "\n" + DriverLink(device.path, "usb", device.deviceDriver);
    if (device.configured) {
        for (const Interface &interface : InterfacesOf(d)) {
            text += "\n" + InterfaceDescription(device, interface);
        }
    }
    return text;
}

std::vector<std::string> InterfacePaths(const SysfsDevice &device)
{
    std::vector<std::string> paths;
    if (device.configured) {
        for (const Interface &interface : InterfacesOf(device.descriptors)) {
            paths.push_back(InterfacePath(device, interface));
        }
    }
    return paths;
}

int BoardPort(size_t board) { return static_cast<int>(board) + 2; }

namespace {

namespace fs = std::filesystem;

const int kUsbSerialMajor = 188;
const char *const kTtyPrefix = "ttyUSB";

void WriteFile(const fs::path &path, const std::string &text)
{
    std::ofstream file(path, std::ios::trunc);
    file << text;
}

// The serial port's name in the interface's folder; empty when it has none.
std::string PortIn(const fs::path &folder)
{
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kTtyPrefix, 0) == 0) {
            return name;
        }
    }
    return "";
}

// The uevent file's DRIVER line, as the kernel writes it while bound.
void SetUeventDriver(const fs::path &uevent, const std::string &driver)
{
    std::ifstream in(uevent);
    std::string text;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("DRIVER=", 0) == 0) {
            continue;
        }
        text += line + "\n";
        if (line.rfind("DEVTYPE=", 0) == 0 && !driver.empty()) {
            text += "DRIVER=" + driver + "\n";
        }
    }
    in.close();
    WriteFile(uevent, text);
}

// The serial driver's port on the interface, and its tty below it, linked
// from the tty class and the usb-serial bus.
void AddSerialPort(const fs::path &sys, const std::string &interfacePath)
{
    std::error_code error;
    std::set<unsigned> taken;
    for (const fs::directory_entry &entry : fs::directory_iterator(sys / "class/tty", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kTtyPrefix, 0) == 0) {
            taken.insert(static_cast<unsigned>(std::stoul(name.substr(6))));
        }
    }
    unsigned number = 0;
    while (taken.count(number) != 0) {
        ++number;
    }
    const std::string name = kTtyPrefix + std::to_string(number);
    const std::string portPath = interfacePath + "/" + name;
    const std::string ttyPath = portPath + "/tty/" + name;
    fs::create_directories(sys.string() + ttyPath);
    fs::create_directories(sys / "class/tty");
    fs::create_directories(sys / "bus/usb-serial/devices");
    fs::create_directories(sys / "bus/usb-serial/drivers" / kSerialDriver);
    const fs::path port = sys.string() + portPath;
    const fs::path tty = sys.string() + ttyPath;
    WriteFile(port / "uevent", std::string("DRIVER=") + kSerialDriver + "\n");
    WriteFile(port / "port_number", "0\n");
    fs::create_symlink(FromFolder(portPath, std::string("bus/usb-serial/drivers/") + kSerialDriver),
                       port / "driver", error);
    fs::create_symlink(FromFolder(portPath, "bus/usb-serial"), port / "subsystem", error);
    const std::string dev = std::to_string(kUsbSerialMajor) + ":" + std::to_string(number);
    WriteFile(tty / "dev", dev + "\n");
    WriteFile(tty / "uevent", "MAJOR=" + std::to_string(kUsbSerialMajor) +
                                  "\nMINOR=" + std::to_string(number) + "\nDEVNAME=" + name + "\n");
    fs::create_symlink(FromFolder(ttyPath, "class/tty"), tty / "subsystem", error);
    fs::create_symlink(FromFolder(ttyPath, portPath.substr(1)), tty / "device", error);
    fs::create_symlink(FromFolder("/class/tty", ttyPath.substr(1)), sys / "class/tty" / name,
                       error);
    fs::create_symlink(FromFolder("/bus/usb-serial/devices", portPath.substr(1)),
                       sys / "bus/usb-serial/devices" / name, error);
}

void RemoveSerialPort(const fs::path &sys, const fs::path &folder, const std::string &name)
{
    std::error_code error;
    fs::remove(sys / "class/tty" / name, error);
    fs::remove(sys / "bus/usb-serial/devices" / name, error);
    fs::remove_all(folder / name, error);
}

} // namespace

FileLock::FileLock(const std::string &path)
    : descriptor_(open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644))
{
    if (descriptor_ >= 0) {
        while (flock(descriptor_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

FileLock::~FileLock()
{
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
}

void ShowBinding(const std::string &root, const std::string &interfacePath,
                 const std::string &driver)
{
    const TreeLock held(root);
    const fs::path sys = fs::path(root) / "sys";
    const fs::path folder = sys.string() + interfacePath;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return;
    }
    fs::remove(folder / "driver", error);
    if (!driver.empty()) {
        fs::create_directories(sys / "bus/usb/drivers" / driver, error);
        fs::create_symlink(FromFolder(interfacePath, "bus/usb/drivers/" + driver),
                           folder / "driver", error);
    }
    SetUeventDriver(folder / "uevent", driver);
    const std::string port = PortIn(folder);
    if (driver == kSerialDriver && port.empty()) {
        AddSerialPort(sys, interfacePath);
    } else if (driver != kSerialDriver && !port.empty()) {
        RemoveSerialPort(sys, folder, port);
    }
}

std::string HostControllerDescription()
{
    const std::string path = kHostControllerPath;
    return "P: " + path + "\nE: SUBSYSTEM=pci\nE: DRIVER=xhci_hcd\n" +
           Attribute("class", "0x0c0330") + DriverLink(path, "pci", "xhci_hcd");
}

} // namespace fifo_emulator
