/* A program of a user's own on libftdi, as one is written for a board:
 * it finds the chip, sets synchronous FIFO mode, polls and purges, reads,
 * writes and streams, and reads and decodes the EEPROM. Each step is
 * checked against what the chip shows over USB itself.
 *   libftdi_peer SERIAL fifo|uart|blank
 * fifo: the EEPROM makes channel A a 245 FIFO, and the chip streams;
 * uart: it makes channel A a UART, and the chip sends no FIFO data;
 * blank: an erased EEPROM: no serial number, and no FIFO data. */
#include <libusb.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <ftdi.h>

static int failures;

#define CHECK(condition, ...)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            printf("FAIL: " __VA_ARGS__);                                                          \
            printf(" (%s)\n", ftdi_get_error_string(ftdi));                                        \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* A 93C56, as the FT232H takes: 128 words. */
enum { kVendor = 0x0403, kProduct = 0x6014, kPacket = 512, kEepromBytes = 256 };

/* Where a running 8-bit counter breaks in BYTES, which follow PREVIOUS
 * (-1 for none); the count of breaks is returned and *previous updated. */
static int CounterBreaks(const uint8_t *bytes, int count, int *previous)
{
    int breaks = 0;
    for (int i = 0; i < count; ++i) {
        if (*previous >= 0 && bytes[i] != (uint8_t)(*previous + 1)) {
            ++breaks;
        }
        *previous = bytes[i];
    }
    return breaks;
}

struct Stream {
    long bytes;
    int breaks;
    int previous;
};

static int OnStream(uint8_t *buffer, int length, FTDIProgressInfo *progress, void *userdata)
{
    (void)progress;
    struct Stream *stream = userdata;
    stream->breaks += CounterBreaks(buffer, length, &stream->previous);
    stream->bytes += length;
    return stream->bytes >= (1L << 20) ? 1 : 0;
}

/* Reads for a while and returns the FIFO bytes that came, status bytes
 * stripped; *breaks counts where they are not a running counter. */
static int ReadFor(struct ftdi_context *ftdi, int want, int rounds, int *breaks)
{
    static uint8_t bytes[1 << 16];
    int got = 0;
    int previous = -1;
    *breaks = 0;
    while (got < want && rounds-- > 0) {
        const int n = ftdi_read_data(ftdi, bytes, (int)sizeof bytes);
        if (n < 0) {
            return n;
        }
        *breaks += CounterBreaks(bytes, n, &previous);
        got += n;
    }
    return got;
}

static void DescriptorString(struct ftdi_context *ftdi, uint8_t index, char *text, int size)
{
    text[0] = '\0';
    if (index != 0 &&
        libusb_get_string_descriptor_ascii(ftdi->usb_dev, index, (unsigned char *)text, size) < 0) {
        text[0] = '\0';
    }
}

static void CheckEeprom(struct ftdi_context *ftdi, const char *kind)
{
    const int blank = strcmp(kind, "blank") == 0;
    CHECK(ftdi_read_eeprom(ftdi) == 0, "ftdi_read_eeprom");
    uint8_t image[kEepromBytes];
    CHECK(ftdi_get_eeprom_buf(ftdi, image, (int)sizeof image) == 0, "ftdi_get_eeprom_buf");
    int size = 0;
    CHECK(ftdi_get_eeprom_value(ftdi, CHIP_SIZE, &size) == 0, "CHIP_SIZE");
    if (blank) {
        /* libftdi's word for an EEPROM that holds nothing. */
        CHECK(size == -1, "a blank EEPROM's size is %d, not -1", size);
        int erased = 1;
        for (size_t i = 0; i < sizeof image; ++i) {
            erased &= image[i] == 0xFF;
        }
        CHECK(erased, "a blank EEPROM holds other than 0xFF");
        return;
    }
    /* The whole part, its two halves not alike. */
    CHECK(size == kEepromBytes, "EEPROM size %d", size);
    CHECK(ftdi_eeprom_decode(ftdi, 0) == 0, "ftdi_eeprom_decode");

    struct libusb_device_descriptor device;
    CHECK(libusb_get_device_descriptor(libusb_get_device(ftdi->usb_dev), &device) == 0,
          "device descriptor");
    int vendor = 0;
    int product = 0;
    int channelA = -1;
    CHECK(ftdi_get_eeprom_value(ftdi, VENDOR_ID, &vendor) == 0 && vendor == device.idVendor,
          "EEPROM vendor %04x, chip %04x", (unsigned)vendor, device.idVendor);
    CHECK(ftdi_get_eeprom_value(ftdi, PRODUCT_ID, &product) == 0 && product == device.idProduct,
          "EEPROM product %04x, chip %04x", (unsigned)product, device.idProduct);
    CHECK(ftdi_get_eeprom_value(ftdi, CHANNEL_A_TYPE, &channelA) == 0, "CHANNEL_A_TYPE");
    const int wanted = strcmp(kind, "fifo") == 0 ? CHANNEL_IS_FIFO : CHANNEL_IS_UART;
    CHECK(channelA == wanted, "channel A is type %d, not %d", channelA, wanted);

    char decoded[3][128];
    char shown[3][128];
    CHECK(ftdi_eeprom_get_strings(ftdi, decoded[0], 128, decoded[1], 128, decoded[2], 128) == 0,
          "ftdi_eeprom_get_strings");
    DescriptorString(ftdi, device.iManufacturer, shown[0], 128);
    DescriptorString(ftdi, device.iProduct, shown[1], 128);
    DescriptorString(ftdi, device.iSerialNumber, shown[2], 128);
    static const char *const names[3] = {"manufacturer", "product", "serial"};
    for (int i = 0; i < 3; ++i) {
        CHECK(shown[i][0] != '\0' && strcmp(decoded[i], shown[i]) == 0, "EEPROM %s '%s', chip '%s'",
              names[i], decoded[i], shown[i]);
    }
}

static void CheckStatusLeadsPackets(struct ftdi_context *ftdi, const char *kind)
{
    unsigned short status = 0;
    CHECK(ftdi_poll_modem_status(ftdi, &status) == 0, "ftdi_poll_modem_status");
    /* The line status byte: overrun, parity, framing, break and FIFO error. */
    CHECK(((status >> 8) & 0x9E) == 0, "modem status %04x has line-error bits", status);
    uint8_t packet[kPacket];
    int length = 0;
    const int rc = libusb_bulk_transfer(ftdi->usb_dev, (unsigned char)ftdi->out_ep, packet,
                                        (int)sizeof packet, &length, 1000);
    CHECK(rc == 0 && length >= 2, "a raw IN packet: %d, %d bytes", rc, length);
    CHECK(length >= 2 && packet[0] == (status & 0xFF) && packet[1] == (status >> 8),
          "the packet leads with %02x %02x, the modem status is %04x", packet[0], packet[1],
          status);
    /* Without synchronous FIFO mode nothing but the status comes. */
    CHECK(strcmp(kind, "fifo") == 0 || length == 2, "%s: a packet of %d bytes", kind, length);
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: libftdi_peer SERIAL fifo|uart|blank\n");
        return 2;
    }
    const char *serial = argv[1];
    const char *kind = argv[2];
    const int fifo = strcmp(kind, "fifo") == 0;
    struct ftdi_context *ftdi = ftdi_new();
    if (ftdi == NULL) {
        return 1;
    }
    if (strcmp(kind, "blank") == 0) {
        /* A chip with an erased EEPROM has no serial number to open by. */
        CHECK(ftdi_usb_open_desc(ftdi, kVendor, kProduct, NULL, serial) < 0,
              "a blank chip opened by serial");
        CHECK(ftdi_usb_open(ftdi, kVendor, kProduct) == 0, "ftdi_usb_open");
    } else {
        CHECK(ftdi_usb_open_desc(ftdi, kVendor, kProduct, NULL, serial) == 0,
              "ftdi_usb_open_desc by serial %s", serial);
    }
    if (failures != 0) {
        return 1;
    }
    CHECK(ftdi->type == TYPE_232H, "chip type %d", ftdi->type);

    CHECK(ftdi_set_bitmode(ftdi, 0xFF, BITMODE_RESET) == 0, "ftdi_set_bitmode reset");
    CHECK(ftdi_set_bitmode(ftdi, 0xFF, BITMODE_SYNCFF) == 0, "ftdi_set_bitmode sync FIFO");
    unsigned char latency = 0;
    CHECK(ftdi_set_latency_timer(ftdi, 3) == 0, "ftdi_set_latency_timer");
    CHECK(ftdi_get_latency_timer(ftdi, &latency) == 0 && latency == 3, "latency read back %u",
          latency);
    unsigned char pins = 0;
    CHECK(ftdi_read_pins(ftdi, &pins) == 0, "ftdi_read_pins");
    CHECK(ftdi_tcioflush(ftdi) == 0, "ftdi_tcioflush");
    CheckStatusLeadsPackets(ftdi, kind);

    int breaks = 0;
    const int got = ReadFor(ftdi, 256 * 1024, 200, &breaks);
    if (fifo) {
        CHECK(got >= 256 * 1024 && breaks == 0, "ftdi_read_data: %d bytes, %d breaks", got, breaks);
    } else {
        CHECK(got == 0, "%s: ftdi_read_data gave %d FIFO bytes", kind, got);
    }
    uint8_t block[4096];
    for (size_t i = 0; i < sizeof block; ++i) {
        block[i] = (uint8_t)i;
    }
    if (fifo) {
        CHECK(ftdi_write_data(ftdi, block, (int)sizeof block) == (int)sizeof block,
              "ftdi_write_data");
    }
    CheckEeprom(ftdi, kind);
    /* Last: libftdi leaves the stream's other transfers in flight when
     * the callback stops it, and their completions would run on its
     * returned stack frame in any later call that handles events. */
    if (fifo) {
        struct Stream stream = {0, 0, -1};
        /* The stream waits for events in steps of the read timeout, handed
         * to libusb as microseconds alone, which it takes only below a
         * second. */
        ftdi->usb_read_timeout = 500;
        /* It ends with what the callback returned to stop it. */
        const int rc = ftdi_readstream(ftdi, OnStream, &stream, 8, 16);
        CHECK(rc == 1 && stream.bytes >= (1L << 20) && stream.breaks == 0,
              "ftdi_readstream %d: %ld bytes, %d breaks", rc, stream.bytes, stream.breaks);
    }

    ftdi_usb_close(ftdi);
    ftdi_free(ftdi);
    if (failures != 0) {
        return 1;
    }
    printf("libftdi from C over the emulated chip (%s): open, modes, status, %s, EEPROM\n", kind,
           fifo ? "read, write, stream" : "no FIFO data");
    return 0;
}
