/* libftdi's own streaming call as a program of a user's streams a board:
 * ftdi_readstream with 64 packets in each of 16 transfers, its wait for
 * events in steps of a read timeout under a second, until the callback
 * has seen the wanted mebibytes of the chip's counter.
 *   libftdi_stream_peer SERIAL MEBIBYTES
 * The stream ends early when one round of libusb's event handling
 * completes no transfer, which over the kernel's usbfs never happens while
 * the chip sends: its node polls ready only once a URB can be reaped. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <ftdi.h>

enum { kVendor = 0x0403, kProduct = 0x6014, kPackets = 64, kTransfers = 16 };

struct Stream {
    long long wanted;
    long long bytes;
    long long breaks;
    long long firstBreakAt; /* -1: none */
    int previous;           /* the last counter byte; -1 before the first */
};

static int OnStream(uint8_t *buffer, int length, FTDIProgressInfo *progress, void *userdata)
{
    (void)progress;
    struct Stream *stream = userdata;
    for (int i = 0; i < length; ++i) {
        if (stream->previous >= 0 && buffer[i] != (uint8_t)(stream->previous + 1)) {
            if (stream->breaks++ == 0) {
                stream->firstBreakAt = stream->bytes + i;
            }
        }
        stream->previous = buffer[i];
    }
    stream->bytes += length;
    return stream->bytes >= stream->wanted ? 1 : 0;
}

int main(int argc, char **argv)
{
    if (argc != 3 || atoi(argv[2]) <= 0) {
        fprintf(stderr, "usage: libftdi_stream_peer SERIAL MEBIBYTES\n");
        return 2;
    }
    const char *serial = argv[1];
    const int mebibytes = atoi(argv[2]);
    struct ftdi_context *ftdi = ftdi_new();
    if (ftdi == NULL) {
        return 1;
    }
    if (ftdi_usb_open_desc(ftdi, kVendor, kProduct, NULL, serial) != 0) {
        printf("FAIL: ftdi_usb_open_desc by serial %s (%s)\n", serial, ftdi_get_error_string(ftdi));
        ftdi_free(ftdi);
        return 1;
    }
    /* libusb takes the wait between rounds as microseconds alone, which it
     * accepts only below a second. */
    ftdi->usb_read_timeout = 500;
    struct Stream stream = {(long long)mebibytes << 20, 0, 0, -1, -1};
    /* The stream sets the chip's bit mode and purges it itself. */
    const int rc = ftdi_readstream(ftdi, OnStream, &stream, kPackets, kTransfers);
    /* Nothing that handles events may follow: libftdi leaves the other
     * transfers in flight, aimed at the call's returned stack frame. */
    ftdi_usb_close(ftdi);
    ftdi_free(ftdi);
    if (rc < 0 || stream.bytes < stream.wanted || stream.breaks != 0) {
        printf("FAIL: ftdi_readstream %d: %lld of %lld bytes, %lld counter breaks, the first at "
               "byte %lld\n",
               rc, stream.bytes, stream.wanted, stream.breaks, stream.firstBreakAt);
        return 1;
    }
    printf("libftdi's ftdi_readstream over the emulated chip: %d MiB of the counter, "
           "%d packets x %d transfers, no break\n",
           mebibytes, kPackets, kTransfers);
    return 0;
}
