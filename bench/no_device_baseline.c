/* The no-device path as a plain C program over libftdi1 would take it: open
 * the chip by serial, and report the failure. The benchmark compares the
 * tool's start-up and failed open against this. */
#include "device_serial.h"
#include <ftdi.h>
#include <stdio.h>

int main(void)
{
    struct ftdi_context *context = ftdi_new();
    if (context == NULL) {
        return 1;
    }
    const int opened = ftdi_usb_open_desc(context, 0x0403, 0x6014, NULL, DEVICE_SERIAL);
    if (opened < 0) {
        fputs("FT_Open failed \r\n", stdout);
        ftdi_free(context);
        return 1;
    }
    fputs("FT_Open OK \r\n", stdout);
    ftdi_usb_close(context);
    ftdi_free(context);
    return 0;
}
