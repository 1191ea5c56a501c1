"""A user's own script on libftdi's Python binding, as one is written for a
board: it finds the chip by serial, sets synchronous FIFO mode, polls and
purges, reads and writes, and reads and decodes the EEPROM, each step
checked against what the chip shows over USB itself.
    ftdi1_peer.py SERIAL fifo|uart|blank
fifo: the EEPROM makes channel A a 245 FIFO, and the chip streams;
uart: it makes channel A a UART, and the chip sends no FIFO data;
blank: an erased EEPROM: no serial number, and no FIFO data."""
import sys

import ftdi1

VENDOR, PRODUCT = 0x0403, 0x6014
# The modem status that leads each of the chip's packets (CTS and DSR up,
# the transmitter empty), as the C and pyusb peers see in the raw packets.
PACKET_STATUS = (0x31, 0x60)
EEPROM_WORDS = 128  # a 93C56, as the FT232H takes

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def counter_breaks(data, previous):
    breaks = 0
    for byte in data:
        if previous is not None and byte != (previous + 1) & 0xFF:
            breaks += 1
        previous = byte
    return breaks, previous


def read_for(ftdi, want, rounds):
    got, breaks, previous = 0, 0, None
    for _ in range(rounds):
        if got >= want:
            break
        rc, data = ftdi1.read_data(ftdi, 65536)
        if rc < 0:
            return rc, breaks
        data = data[:rc]
        more, previous = counter_breaks(data, previous)
        breaks += more
        got += rc
    return got, breaks


def check_eeprom(ftdi, kind, shown):
    check(ftdi1.read_eeprom(ftdi) == 0, "read_eeprom")
    rc, size = ftdi1.get_eeprom_value(ftdi, ftdi1.CHIP_SIZE)
    if kind == "blank":
        # libftdi's word for an EEPROM that holds nothing.
        check(size == -1, f"a blank EEPROM's size is {size}, not -1")
        # Each word read on its own; the binding gives them signed.
        words = [ftdi1.read_eeprom_location(ftdi, word) for word in range(EEPROM_WORDS)]
        other = [(i, w) for i, w in enumerate(words) if w[0] != 0 or w[1] & 0xFFFF != 0xFFFF]
        check(not other, f"a blank EEPROM's words other than ffff: {other[:4]}")
        return
    check(size == 2 * EEPROM_WORDS, f"EEPROM size {size}")
    check(ftdi1.eeprom_decode(ftdi, 0) == 0, "eeprom_decode")
    check(ftdi1.get_eeprom_value(ftdi, ftdi1.VENDOR_ID) == [0, VENDOR], "EEPROM vendor id")
    check(ftdi1.get_eeprom_value(ftdi, ftdi1.PRODUCT_ID) == [0, PRODUCT], "EEPROM product id")
    channel_a = ftdi1.get_eeprom_value(ftdi, ftdi1.CHANNEL_A_TYPE)
    wanted = ftdi1.CHANNEL_IS_FIFO if kind == "fifo" else ftdi1.CHANNEL_IS_UART
    check(channel_a == [0, wanted], f"channel A {channel_a}, not type {wanted}")
    decoded = ftdi1.eeprom_get_strings(ftdi)
    check(decoded == shown, f"EEPROM strings {decoded}, chip's {shown}")


def main():
    serial, kind = sys.argv[1], sys.argv[2]
    ftdi = ftdi1.new()
    rc, devices = ftdi1.usb_find_all(ftdi, VENDOR, PRODUCT)
    if rc != 1:
        print(f"FAIL: {rc} chips found")
        return 1
    shown = ftdi1.usb_get_strings(ftdi, devices.dev)
    if kind == "blank":
        # A chip with an erased EEPROM has no serial number to open by.
        check(shown[0] < 0, "a blank chip's serial number was read")
        check(ftdi1.usb_open_desc(ftdi, VENDOR, PRODUCT, None, serial) < 0,
              "a blank chip opened by serial")
        check(ftdi1.usb_open(ftdi, VENDOR, PRODUCT) == 0, "usb_open")
    else:
        check(shown[0] == 0 and shown[3] == serial, f"strings {shown}")
        check(ftdi1.usb_open_desc(ftdi, VENDOR, PRODUCT, None, serial) == 0,
              f"usb_open_desc by serial {serial}")
    if failures:
        print("\n".join("FAIL: " + f for f in failures))
        return 1

    check(ftdi.type == ftdi1.TYPE_232H, f"chip type {ftdi.type}")
    check(ftdi1.set_bitmode(ftdi, 0xFF, ftdi1.BITMODE_RESET) == 0, "set_bitmode reset")
    check(ftdi1.set_bitmode(ftdi, 0xFF, ftdi1.BITMODE_SYNCFF) == 0, "set_bitmode sync FIFO")
    check(ftdi1.set_latency_timer(ftdi, 3) == 0, "set_latency_timer")
    check(ftdi1.get_latency_timer(ftdi) == [0, b"\x03"], "latency read back")
    check(ftdi1.read_pins(ftdi)[0] == 0, "read_pins")
    rc, status = ftdi1.poll_modem_status(ftdi)
    check(rc == 0 and (status & 0xFF, status >> 8) == PACKET_STATUS,
          f"modem status {status:04x}")
    check(ftdi1.tcioflush(ftdi) == 0, "tcioflush")

    got, breaks = read_for(ftdi, 256 * 1024, 200)
    if kind == "fifo":
        check(got >= 256 * 1024 and breaks == 0, f"read_data: {got} bytes, {breaks} breaks")
        block = bytes(range(256)) * 16
        check(ftdi1.write_data(ftdi, block) == len(block), "write_data")
    else:
        check(got == 0, f"{kind}: read_data gave {got} FIFO bytes")
    check_eeprom(ftdi, kind, shown)
    ftdi1.usb_close(ftdi)
    ftdi1.free(ftdi)

    if failures:
        print("\n".join("FAIL: " + f for f in failures))
        return 1
    moved = "read, write" if kind == "fifo" else "no FIFO data"
    print(f"libftdi from Python over the emulated chip ({kind}): open, modes, status, {moved}, "
          "EEPROM")
    return 0


if __name__ == "__main__":
    sys.exit(main())
