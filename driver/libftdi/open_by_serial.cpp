// Finds the channel whose serial number matches exactly, the way the vendor
// driver names channels: a single-channel chip by its bare serial, each
// channel of a multi-channel chip by the serial plus its letter.
#include <cstdio>
#include <cstring>
#include <libusb.h>
#include <string>
#include <vector>

#include "chip_models.h"
#include "device_list.h"
#include "diagnostics.h"
#include "libftdi_codes.h"
#include "open_by_serial.h"
#include "status_text.h"

namespace fifo_libftdi {

namespace {

const char *const kUdevRule = "udev/60-fifo-setup.rules";

// What the search saw, for the diagnostic of a failed open.
struct Survey {
    std::string serialsSeen;
    int deniedCount = 0;
    // Each chip that shows no serial, as "an FT232H ... at 1-4".
    std::vector<std::string> blankChips;
};

void NoteBlankChip(Survey *survey, libusb_device *dev, const libusb_device_descriptor &descriptor)
{
    survey->blankChips.push_back(std::string("an ") +
                                 status_text::DeviceTypeName(DeviceTypeOf(descriptor.bcdDevice)) +
                                 " with a blank EEPROM, no serial, at " + BusPath(dev));
}

void NoteSerial(Survey *survey, const std::string &serial)
{
    if (!survey->serialsSeen.empty()) {
        survey->serialsSeen += ", ";
    }
    survey->serialsSeen += serial;
}

// Reads the serial string of dev; false when the device could not be opened.
// Reads the serial string of dev through a handle of its own, which it
// leaves open in *handle for the open that may follow; false when the
// device could not be opened.
bool ReadSerial(libusb_device *dev, const libusb_device_descriptor &descriptor, char *serial,
                int size, Survey *survey, libusb_device_handle **handle)
{
    serial[0] = '\0';
    const int opened = libusb_open(dev, handle);
    if (opened != LIBUSB_SUCCESS) {
        if (opened == LIBUSB_ERROR_ACCESS) {
            ++survey->deniedCount;
        }
        return false;
    }
    if (descriptor.iSerialNumber != 0) {
        const int length = libusb_get_string_descriptor_ascii(
            *handle, descriptor.iSerialNumber, reinterpret_cast<unsigned char *>(serial), size);
        if (length < 0) {
            serial[0] = '\0';
        }
    }
    return true;
}

// Whether the kernel's serial driver holds the channel; false when that
// cannot be told. An open that fails after the channel was taken from it
// gives it back, as a close does: libftdi's own clean-up only closes the
// device, and /dev/ttyUSB* would stay gone until a replug.
bool KernelDriverHolds(libusb_device_handle *probe, int channel)
{
    return probe != nullptr && libusb_kernel_driver_active(probe, channel) == 1;
}

// An open that failed after the channel was taken from the kernel's serial
// driver gives it back, as a close does: libftdi's own clean-up only closes
// the device, and /dev/ttyUSB* would stay gone until a replug.
// Opens the channel into context; probe is a handle of the device's own,
// which asks the kernel about its serial driver.
FT_STATUS OpenChannel(ftdi_context *context, libusb_device *dev, libusb_device_handle *probe,
                      int channel, const char *serial)
{
    if (ftdi_set_interface(context, static_cast<ftdi_interface>(INTERFACE_A + channel)) < 0) {
        return FT_OTHER_ERROR;
    }
    const bool heldByKernel = KernelDriverHolds(probe, channel);
    const int opened = ftdi_usb_open_dev(context, dev);
    if (opened != 0 && heldByKernel && !KernelDriverHolds(probe, channel)) {
        libusb_attach_kernel_driver(probe, channel);
    }
    switch (opened) {
    case kOpened:
        return FT_OK;
    case kPermissionRefused:
        Diagnose("no permission to take the device with serial \"%s\" (%s). Install the "
                 "shipped rule %s into /etc/udev/rules.d/, add yourself to the plugdev group, and "
                 "replug the device.",
                 serial, ftdi_get_error_string(context), kUdevRule);
        return FT_DEVICE_NOT_OPENED;
    case kClaimRefused:
    case kConfigurationRefused:
        Diagnose("the device with serial \"%s\" is in use: %s. The kernel serial driver "
                 "(ftdi_sio) or another program holds it; unload ftdi_sio or close that program.",
                 serial, ftdi_get_error_string(context));
        return FT_DEVICE_NOT_OPENED;
    default:
        break;
    }
    Diagnose("the device with serial \"%s\" was found but could not be opened: %s", serial,
             ftdi_get_error_string(context));
    return FT_IO_ERROR;
}

} // namespace

FT_STATUS OpenBySerial(ftdi_context *context, const char *serial)
{
    libusb_device **devices = nullptr;
    const ssize_t count = libusb_get_device_list(context->usb_ctx, &devices);
    if (count < 0) {
        Diagnose("the USB devices could not be listed: %s",
                 libusb_strerror(static_cast<int>(count)));
        return FT_DEVICE_NOT_FOUND;
    }
    Survey survey;
    FT_STATUS result = FT_DEVICE_NOT_FOUND;
    bool found = false;
    for (ssize_t index = 0; index < count && !found; ++index) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(devices[index], &descriptor) != LIBUSB_SUCCESS) {
            continue;
        }
        const int channels = ChannelsOf(descriptor.idVendor, descriptor.idProduct);
        char chipSerial[128];
        libusb_device_handle *handle = nullptr;
        if (channels == 0 || !ReadSerial(devices[index], descriptor, chipSerial,
                                         sizeof chipSerial - 2, &survey, &handle)) {
            continue;
        }
        // A chip that shows no serial is named by none, its channels'
        // letters alone included.
        if (chipSerial[0] == '\0') {
            NoteBlankChip(&survey, devices[index], descriptor);
            libusb_close(handle);
            continue;
        }
        for (int channel = 0; channel < channels && !found; ++channel) {
            std::string name = chipSerial;
            if (channels > 1) {
                name += static_cast<char>('A' + channel);
            }
            NoteSerial(&survey, name);
            if (name == serial) {
                found = true;
                result = OpenChannel(context, devices[index], handle, channel, serial);
            }
        }
        libusb_close(handle);
    }
    libusb_free_device_list(devices, 1);
    if (!found) {
        if (survey.deniedCount > 0) {
            Diagnose("no permission to open %d FTDI device(s), so their serial numbers could not "
                     "be read. Install the shipped rule %s into /etc/udev/rules.d/, add yourself "
                     "to the plugdev group, and replug the device.",
                     survey.deniedCount, kUdevRule);
            result = FT_DEVICE_NOT_OPENED;
        }
        Diagnose("no FTDI device with serial \"%s\"; serials seen: %s", serial,
                 survey.serialsSeen.empty() ? "none" : survey.serialsSeen.c_str());
        for (const std::string &chip : survey.blankChips) {
            Diagnose("%s: give it a serial with fifo-eeprom --set-fifo --init --size WORDS "
                     "(WORDS: 64, 128 or 256, its EEPROM's size; the built-in serial, or "
                     "another with --serial S), then replug it",
                     chip.c_str());
        }
    }
    return result;
}

} // namespace fifo_libftdi
