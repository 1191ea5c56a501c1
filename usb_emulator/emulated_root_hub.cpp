#include "emulated_root_hub.h"

#include <cerrno>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <utility>

#include "descriptors.h"
#include "wire.h"

namespace fifo_emulator {

namespace {

namespace rc = wire::request_codes;

// The hub's one interface and its status-change endpoint, as RootHub in
// sysfs_tree.h describes them; the kernel's hub driver holds the interface.
const unsigned kHubInterface = 0;
const unsigned kStatusChangeEndpoint = 0x81;

// The hub class's requests, by bmRequestType and bRequest.
const uint8_t kToHub = 0xA0;  // class, device recipient, IN
const uint8_t kToPort = 0xA3; // class, other recipient (a port), IN
const uint8_t kHubDescriptor = 0x29;

// wHubCharacteristics: no power switching, so every port is powered, and
// over-current protection port by port, as an xHCI root hub without port
// power control reports; power good 20 ms after power-on.
const uint16_t kHubCharacteristics = 0x000A;
const uint8_t kPowerOnToPowerGood2ms = 10;

// wPortStatus bits.
const uint16_t kPortConnection = 0x0001;
const uint16_t kPortEnable = 0x0002;
const uint16_t kPortPower = 0x0100;
const uint16_t kPortHighSpeed = 0x0400;

// What usbfs answers for a request to an interface or endpoint that no
// program may claim: the hub driver holds interface 0, and there is no other.
int ClaimFailure(unsigned interface) { return interface == kHubInterface ? EBUSY : ENOENT; }

int EndpointFailure(unsigned endpoint)
{
    return (endpoint & 0xFF) == kStatusChangeEndpoint ? EBUSY : ENOENT;
}

} // namespace

EmulatedRootHub::EmulatedRootHub(SysfsDevice hub)
    : hub_(std::move(hub)), connected_(static_cast<size_t>(hub_.maxchild), false),
      usbfs_(*this, kHubInterface + 1, KernelDriver{"hub", false})
{
}

void EmulatedRootHub::Connect(int port)
{
    fifo_locking::MutexLock lock(&mutex_);
    connected_.at(static_cast<size_t>(port - 1)) = true;
}

void EmulatedRootHub::Disconnect(int port)
{
    fifo_locking::MutexLock lock(&mutex_);
    connected_.at(static_cast<size_t>(port - 1)) = false;
}

int EmulatedRootHub::InterfaceOfEndpoint(uint8_t endpoint) const
{
    return endpoint == kStatusChangeEndpoint ? static_cast<int>(kHubInterface) : -1;
}

int EmulatedRootHub::SetConfiguration(unsigned) { return EBUSY; }

int EmulatedRootHub::SetInterface(UsbfsCall &call)
{
    const auto *setting =
        static_cast<const usbdevfs_setinterface *>(call.Pointed(sizeof(usbdevfs_setinterface)));
    return setting == nullptr ? EFAULT : ClaimFailure(setting->interface);
}

int EmulatedRootHub::ClearHalt(UsbfsCall &call)
{
    const void *value = call.Pointed(sizeof(unsigned int));
    return value == nullptr ? EFAULT : EndpointFailure(*static_cast<const unsigned int *>(value));
}

int EmulatedRootHub::ResetEndpoint(UsbfsCall &call) { return ClearHalt(call); }

int EmulatedRootHub::Reset()
{
    return EISDIR; // the kernel resets no root hub
}

int EmulatedRootHub::SubmitData(PendingUrb pending)
{
    // Any endpoint but the control endpoint is the hub driver's, or none.
    const unsigned endpoint = pending.Urb().endpoint;
    return (endpoint & 0x7F) != 0 ? EndpointFailure(endpoint) : EINVAL;
}

int EmulatedRootHub::SubmitControl(PendingUrb pending, const Setup &setup)
{
    usbdevfs_urb &urb = pending.Urb();
    if ((urb.endpoint & 0x7F) != 0) {
        return EndpointFailure(urb.endpoint);
    }
    int actual = 0;
    const int error = Answer(setup, pending.memory.buffer + 8, &actual);
    urb.actual_length = actual;
    outcomes_.Complete(std::move(pending), -error);
    return 0;
}

int EmulatedRootHub::Answer(const Setup &setup, uint8_t *data, int *actualLength) const
{
    *actualLength = 0;
    const uint8_t deviceIn = rc::kDirectionIn | rc::kStandardType | rc::kToDevice;
    if (setup.requestType == deviceIn && setup.request == rc::kGetDescriptor) {
        return Descriptor(setup, data, actualLength);
    }
    const bool status = setup.request == rc::kGetStatus && setup.value == 0;
    if (setup.requestType == deviceIn && status && setup.index == 0 && setup.length == 2) {
        return Give({0x01, 0x00}, setup.length, data, actualLength); // self-powered
    }
    if (setup.requestType == kToHub && status && setup.index == 0 && setup.length == 4) {
        // Local power good, no over-current, nothing changed.
        return Give({0, 0, 0, 0}, setup.length, data, actualLength);
    }
    if (setup.requestType == kToPort && status && setup.index >= 1 &&
        static_cast<size_t>(setup.index) <= connected_.size() && setup.length == 4) {
        return Give(PortStatus(setup.index), setup.length, data, actualLength);
    }
    if (setup.requestType == kToHub && setup.request == rc::kGetDescriptor &&
        setup.value == kHubDescriptor << 8 && setup.index == 0) {
        return Give(HubDescriptor(), setup.length, data, actualLength);
    }
    return EPIPE;
}

int EmulatedRootHub::Descriptor(const Setup &setup, uint8_t *data, int *actualLength) const
{
    const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
    const uint8_t number = static_cast<uint8_t>(setup.value & 0xFF);
    const std::vector<uint8_t> &all = hub_.descriptors;
    switch (type) {
    case rc::kDeviceDescriptor:
        return Give(std::vector<uint8_t>(all.begin(), all.begin() + 18), setup.length, data,
                    actualLength);
    case rc::kConfigurationDescriptor:
        if (number != 0) {
            return EPIPE;
        }
        return Give(std::vector<uint8_t>(all.begin() + 18, all.end()), setup.length, data,
                    actualLength);
    case rc::kStringDescriptor: {
        if (number == 0) {
            return Give(LanguagesDescriptor(), setup.length, data, actualLength);
        }
        const auto found = hub_.strings.find(number);
        if (found == hub_.strings.end()) {
            return EPIPE;
        }
        return Give(StringDescriptorOf(found->second), setup.length, data, actualLength);
    }
    default:
        // A root hub runs at one speed only and has no debug port: its
        // device qualifier and debug descriptor stall too.
        return EPIPE;
    }
}

std::vector<uint8_t> EmulatedRootHub::HubDescriptor() const
{
    // DeviceRemovable and PortPwrCtrlMask each take a bit for every port
    // and a reserved bit 0. Every port's device is removable (0); the mask
    // is all ones, as the hub class keeps it.
    const size_t bitmaps = 1 + static_cast<size_t>(hub_.maxchild) / 8;
    std::vector<uint8_t> descriptor = {static_cast<uint8_t>(7 + 2 * bitmaps),
                                       kHubDescriptor,
                                       static_cast<uint8_t>(hub_.maxchild),
                                       kHubCharacteristics & 0xFF,
                                       kHubCharacteristics >> 8,
                                       kPowerOnToPowerGood2ms,
                                       0};
    descriptor.resize(7 + bitmaps, 0x00);
    descriptor.resize(7 + 2 * bitmaps, 0xFF);
    return descriptor;
}

std::vector<uint8_t> EmulatedRootHub::PortStatus(int port) const
{
    // Every port is powered; the hub driver has enabled each device's
    // port and cleared every change bit.
    const uint16_t status =
        connected_[static_cast<size_t>(port - 1)]
            ? static_cast<uint16_t>(kPortConnection | kPortEnable | kPortPower | kPortHighSpeed)
            : kPortPower;
    return {static_cast<uint8_t>(status & 0xFF), static_cast<uint8_t>(status >> 8), 0, 0};
}

} // namespace fifo_emulator
