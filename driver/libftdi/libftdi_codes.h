// What ftdi_usb_open_dev returns, by name, from libftdi 1.5's own table
// (ftdi.c); each comment is libftdi's text for it.
#ifndef FIFO_LIBFTDI_LIBFTDI_CODES_H
#define FIFO_LIBFTDI_LIBFTDI_CODES_H

namespace fifo_libftdi {

enum OpenDevResult : int {
    kOpened = 0, // "all fine"
    kConfigurationRefused =
        -3, // "unable to set usb configuration. Make sure the default FTDI driver is not in use"
    kOpenFailed = -4, // "libusb_open() failed"
    kClaimRefused =
        -5, // "unable to claim usb device. Make sure the default FTDI driver is not in use"
    kResetFailed = -6,    // "ftdi_usb_reset failed"
    kBaudRateFailed = -7, // "set baudrate failed"
    // Two things: "ftdi context invalid", or "inappropriate permissions on
    // device!" when libftdi itself detached the kernel driver and was
    // refused. This adapter passes a valid context and leaves the detach to
    // libusb's claim (whose refusal is kClaimRefused), so it can mean only
    // that the permission was refused; libftdi's own text is said with it.
    kPermissionRefused = -8,
    kDescriptorUnread = -9,        // "libusb_get_device_descriptor() failed"
    kConfigDescriptorUnread = -10, // "libusb_get_config_descriptor() failed"
    kConfigurationUnread = -12,    // "libusb_get_configuration () failed"
};

} // namespace fifo_libftdi

#endif
