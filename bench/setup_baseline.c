/* The set-up run as a plain C program over libftdi1 would make it: the same
 * requests to the chip in the same order, the same pause and the same eight
 * lines. The benchmark holds the whole fifo-setup run against this one,
 * both over the same emulated chip. */
#include "device_serial.h"
#include <ftdi.h>
#include <stdio.h>
#include <time.h>

static void Report(int failed, const char *done, const char *step)
{
    if (failed) {
        printf("%s FAILED! \r\n", step);
    } else {
        fputs(done, stdout);
    }
}

int main(void)
{
    struct ftdi_context *context = ftdi_new();
    if (context == NULL) {
        return 1;
    }
    if (ftdi_usb_open_desc(context, 0x0403, 0x6014, NULL, DEVICE_SERIAL) < 0) {
        fputs("FT_Open failed \r\n", stdout);
        ftdi_free(context);
        return 1;
    }
    fputs("FT_Open OK \r\n", stdout);
    Report(ftdi_set_bitmode(context, 0xff, BITMODE_RESET) < 0, "RST_OK\r\n", "FT_SetBitMode RST");
    const struct timespec second = {1, 0};
    nanosleep(&second, NULL);
    Report(ftdi_set_bitmode(context, 0xff, BITMODE_SYNCFF) < 0, "0x00 written to device\r\n",
           "FT_SetBitMode");
    Report(ftdi_set_latency_timer(context, 2) < 0, "Latency is set\r\n", "FT_SetLatencyTime");
    Report(ftdi_read_data_set_chunksize(context, 65536) < 0 ||
               ftdi_write_data_set_chunksize(context, 65536) < 0,
           "Size is set\r\n", "FT_SetUSBParameters");
    fputs("SetResetPipeRetryCount is set\r\n", stdout);
    Report(ftdi_setflowctrl(context, SIO_RTS_CTS_HS) < 0, "FLOW Control is set\r\n",
           "FT_SetFlowControl");
    context->usb_read_timeout = 500;
    context->usb_write_timeout = 500;
    fputs("Timeouts is set\r\n", stdout);
    ftdi_tciflush(context);
    ftdi_set_bitmode(context, 0x00, BITMODE_RESET);
    ftdi_usb_close(context);
    ftdi_free(context);
    return 0;
}
