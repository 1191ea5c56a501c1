"""pyusb, as a user's own script speaks to an FT232H: every descriptor,
every standard request a high-speed device answers, FTDI's vendor requests,
bulk transfers both ways, of odd sizes too, and endpoint halts, each held
to what USB 2.0, FTDI's documentation and a Linux host controller say a
real chip does.
    pyusb_peer.py SERIAL"""
import errno
import sys

import usb.core
import usb.util

VENDOR, PRODUCT = 0x0403, 0x6014
IN_EP, OUT_EP = 0x81, 0x02
PACKET = 512
TIMEOUT_MS = 1000

# bmRequestType values.
DEVICE_IN, INTERFACE_IN, ENDPOINT_IN = 0x80, 0x81, 0x82
ENDPOINT_OUT = 0x02
VENDOR_IN, VENDOR_OUT = 0xC0, 0x40
# Standard requests and descriptor types.
GET_STATUS, CLEAR_FEATURE, SET_FEATURE = 0x00, 0x01, 0x03
GET_DESCRIPTOR, GET_INTERFACE, SET_INTERFACE = 0x06, 0x0A, 0x0B
DEVICE, CONFIGURATION, STRING, QUALIFIER, OTHER_SPEED = 1, 2, 3, 6, 7
ENDPOINT_HALT = 0
# FTDI's vendor requests.
RESET, MODEM_STATUS, SET_LATENCY, GET_LATENCY, SET_BITMODE = 0x00, 0x05, 0x09, 0x0A, 0x0B
PURGE_RX, PURGE_TX = 1, 2
MODE_RESET, MODE_SYNC_FIFO = 0x00, 0x40

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def fails_with(call, number):
    """Whether the call fails with that errno."""
    try:
        call()
    except usb.core.USBError as error:
        return error.errno == number
    return False


def stalls(call):
    """Whether the call is answered with a stall."""
    return fails_with(call, errno.EPIPE)


def fails(call):
    """Whether the call fails: usbfs refuses a request for an interface the
    device does not have before the device sees it."""
    try:
        call()
    except usb.core.USBError:
        return True
    return False


def descriptor(dev, kind, index, length):
    return bytes(dev.ctrl_transfer(DEVICE_IN, GET_DESCRIPTOR, kind << 8 | index, 0, length))


def status(dev, request_type, index):
    return bytes(dev.ctrl_transfer(request_type, GET_STATUS, 0, index, 2))


def endpoint_packets(configuration):
    """Each endpoint's largest packet, from a configuration's descriptors."""
    packets, at = {}, 0
    while at < len(configuration):
        length, kind = configuration[at], configuration[at + 1]
        if kind == 5:
            packets[configuration[at + 2]] = int.from_bytes(configuration[at + 4:at + 6], "little")
        at += max(length, 1)
    return packets


def check_descriptors(dev, serial):
    device = descriptor(dev, DEVICE, 0, 18)
    check(len(device) == 18 and device[:2] == b"\x12\x01", f"device descriptor {device.hex()}")
    check(device[2:4] == b"\x00\x02" and device[7] == 64, "not USB 2.0 with a 64-byte EP0")
    check(int.from_bytes(device[8:10], "little") == VENDOR and
          int.from_bytes(device[10:12], "little") == PRODUCT and device[12:14] == b"\x00\x09",
          f"ids and release {device[8:14].hex()}")
    # A host's first read takes the first 8 bytes, to learn EP0's size.
    check(descriptor(dev, DEVICE, 0, 8) == device[:8], "the device descriptor's first 8 bytes")

    head = descriptor(dev, CONFIGURATION, 0, 9)
    total = int.from_bytes(head[2:4], "little")
    check(len(head) == 9 and head[1] == CONFIGURATION and total == 9 + 9 + 7 + 7,
          f"configuration head {head.hex()}")
    whole = descriptor(dev, CONFIGURATION, 0, 255)
    check(len(whole) == total and whole[:9] == head, f"configuration at 255: {whole.hex()}")
    # At any length the answer is that much of the whole.
    cut = [n for n in range(1, total + 2) if descriptor(dev, CONFIGURATION, 0, n) != whole[:n]]
    check(not cut, f"configuration read at lengths {cut} is not that much of the whole")
    packets = endpoint_packets(whole)
    check(packets == {IN_EP: PACKET, OUT_EP: PACKET}, f"high-speed endpoints {packets}")
    check(stalls(lambda: descriptor(dev, CONFIGURATION, 1, 9)), "a second configuration")

    # The device as it would be at full speed.
    qualifier = descriptor(dev, QUALIFIER, 0, 10)
    check(qualifier == bytes([10, QUALIFIER]) + device[2:8] + bytes([1, 0]),
          f"device qualifier {qualifier.hex()}")
    other = descriptor(dev, OTHER_SPEED, 0, 255)
    check(len(other) == total and other[1] == OTHER_SPEED and other[2:9] == whole[2:9],
          f"other-speed configuration {other.hex()}")
    packets = endpoint_packets(other)
    check(packets == {IN_EP: 64, OUT_EP: 64}, f"full-speed endpoints {packets}")

    check(descriptor(dev, STRING, 0, 255) == bytes([4, STRING, 0x09, 0x04]), "language ids")
    strings = {device[14]: "FTDI", device[15]: "FT232H", device[16]: serial}
    for index, text in strings.items():
        check(usb.util.get_string(dev, index) == text, f"string {index} is not '{text}'")
        # A string read short gives its head: length and type.
        head = descriptor(dev, STRING, index, 2)
        check(head == bytes([2 + 2 * len(text), STRING]), f"string {index} head {head.hex()}")
    check(stalls(lambda: descriptor(dev, STRING, 9, 255)), "a string the chip does not have")
    check(stalls(lambda: descriptor(dev, 0x0F, 0, 255)), "a descriptor the chip does not have")


def check_standard_requests(dev, self_powered):
    check(status(dev, DEVICE_IN, 0) == bytes([1 if self_powered else 0, 0]),
          "device status against the configuration's self-powered bit")
    check(status(dev, INTERFACE_IN, 0) == b"\x00\x00", "interface status")
    check(fails(lambda: status(dev, INTERFACE_IN, 1)), "status of an interface there is not")
    for endpoint in (0x00, IN_EP, OUT_EP):
        check(status(dev, ENDPOINT_IN, endpoint) == b"\x00\x00", f"endpoint {endpoint:02x} status")
    # usbfs refuses a request to an endpoint it finds none of, before it
    # goes out (ENOENT, which libusb reports as an I/O error).
    check(fails_with(lambda: status(dev, ENDPOINT_IN, 0x83), errno.EIO),
          "status of an endpoint there is not")
    check(bytes(dev.ctrl_transfer(DEVICE_IN, 0x08, 0, 0, 1)) == b"\x01", "GET_CONFIGURATION")
    check(bytes(dev.ctrl_transfer(INTERFACE_IN, GET_INTERFACE, 0, 0, 1)) == b"\x00",
          "GET_INTERFACE")
    check(fails(lambda: dev.ctrl_transfer(INTERFACE_IN, GET_INTERFACE, 0, 1, 1)),
          "GET_INTERFACE of an interface there is not")
    # A stall of EP0 is a protocol stall: the next request is answered.
    check(status(dev, DEVICE_IN, 0) is not None, "EP0 after a stall")


def check_vendor_requests(dev):
    check(stalls(lambda: dev.ctrl_transfer(VENDOR_IN, 0x55, 0, 1, 2)),
          "an unknown vendor IN request")
    check(stalls(lambda: dev.ctrl_transfer(VENDOR_OUT, 0x55, 0, 1)),
          "an unknown vendor OUT request")
    dev.ctrl_transfer(VENDOR_OUT, SET_LATENCY, 7, 1)
    check(bytes(dev.ctrl_transfer(VENDOR_IN, GET_LATENCY, 0, 1, 1)) == b"\x07", "latency")
    modem = bytes(dev.ctrl_transfer(VENDOR_IN, MODEM_STATUS, 0, 1, 2))
    # The line status byte: overrun, parity, framing, break and FIFO error.
    check(len(modem) == 2 and modem[1] & 0x9E == 0, f"modem status {modem.hex()}")
    return modem


def read_packets(dev, packets):
    return bytes(dev.read(IN_EP, packets * PACKET, TIMEOUT_MS))


def check_bulk(dev, modem):
    dev.ctrl_transfer(VENDOR_OUT, SET_LATENCY, 2, 1)
    # Out of synchronous FIFO mode the chip sends its status alone.
    dev.ctrl_transfer(VENDOR_OUT, SET_BITMODE, MODE_RESET << 8 | 0xFF, 1)
    dev.ctrl_transfer(VENDOR_OUT, RESET, PURGE_RX, 1)
    idle = read_packets(dev, 4)
    check(idle == modem, f"a read out of FIFO mode: {idle[:8].hex()} ({len(idle)} bytes)")

    dev.ctrl_transfer(VENDOR_OUT, SET_BITMODE, MODE_SYNC_FIFO << 8 | 0xFF, 1)
    dev.ctrl_transfer(VENDOR_OUT, RESET, PURGE_RX, 1)
    dev.ctrl_transfer(VENDOR_OUT, RESET, PURGE_TX, 1)
    data = read_packets(dev, 64)
    check(len(data) == 64 * PACKET, f"a read of 64 packets gave {len(data)} bytes")
    heads = {data[i:i + 2] for i in range(0, len(data), PACKET)}
    check(heads == {modem}, f"packets lead with {heads}, the modem status is {modem.hex()}")
    counter = b"".join(data[i + 2:i + PACKET] for i in range(0, len(data), PACKET))
    breaks = sum(1 for a, b in zip(counter, counter[1:]) if b != (a + 1) & 0xFF)
    check(breaks == 0, f"{breaks} breaks in the counter")
    block = bytes(range(256)) * 16
    check(dev.write(OUT_EP, block, TIMEOUT_MS) == len(block), "a bulk write")


def outcome(call):
    """What the call gives: its result as bytes or a count, or the errno's
    name it fails with."""
    try:
        result = call()
    except usb.core.USBError as error:
        return errno.errorcode.get(error.errno, str(error.errno))
    return result if isinstance(result, int) else bytes(result)


def check_odd_transfers(dev, modem):
    """Transfers of sizes no packet of the chip's matches, as a Linux host
    controller ends them. The chip sends no zero-length packet: each is the
    status and up to 510 bytes, and one longer than the room left in the
    read is babble (EOVERFLOW)."""
    def expect(what, call, wanted):
        got = outcome(call)
        check(got == wanted, f"{what}: {got!r}, not {wanted!r}")

    read = lambda size: lambda: dev.read(IN_EP, size, TIMEOUT_MS)
    write = lambda data: lambda: dev.write(OUT_EP, data, TIMEOUT_MS)
    expect("a zero-length write in FIFO mode", write(b""), 0)
    expect("a 1-byte read while data flows", read(1), "EOVERFLOW")
    expect("a 0-byte read while data flows", read(0), "EOVERFLOW")
    expect("a read of a packet and 88 bytes while data flows", read(PACKET + 88), "EOVERFLOW")
    # Out of FIFO mode and purged, the chip has nothing but its status.
    dev.ctrl_transfer(VENDOR_OUT, SET_BITMODE, MODE_RESET << 8 | 0xFF, 1)
    dev.ctrl_transfer(VENDOR_OUT, RESET, PURGE_RX, 1)
    dev.ctrl_transfer(VENDOR_OUT, RESET, PURGE_TX, 1)
    expect("a zero-length write out of FIFO mode", write(b""), 0)
    expect("a 1-byte read against the 2-byte status packet", read(1), "EOVERFLOW")
    expect("a 0-byte read against the status packet", read(0), "EOVERFLOW")
    expect("a 2-byte read of the status packet", read(2), modem)
    expect("a read of a packet and 88 bytes of the status packet", read(PACKET + 88), modem)
    dev.ctrl_transfer(VENDOR_OUT, SET_BITMODE, MODE_SYNC_FIFO << 8 | 0xFF, 1)


def check_halts(dev):
    for endpoint, transfer in ((IN_EP, lambda: read_packets(dev, 1)),
                               (OUT_EP, lambda: dev.write(OUT_EP, b"\x00" * 64, TIMEOUT_MS))):
        dev.ctrl_transfer(ENDPOINT_OUT, SET_FEATURE, ENDPOINT_HALT, endpoint)
        check(status(dev, ENDPOINT_IN, endpoint) == b"\x01\x00", f"{endpoint:02x} halt bit set")
        check(stalls(transfer), f"a transfer on halted {endpoint:02x}")
        check(status(dev, ENDPOINT_IN, endpoint) == b"\x01\x00",
              f"{endpoint:02x} still halted after a stalled transfer")
        dev.clear_halt(endpoint)
        check(status(dev, ENDPOINT_IN, endpoint) == b"\x00\x00", f"{endpoint:02x} halt cleared")
        check(not stalls(transfer), f"a transfer on {endpoint:02x} once cleared")
        # A raw CLEAR_FEATURE does the same.
        dev.ctrl_transfer(ENDPOINT_OUT, SET_FEATURE, ENDPOINT_HALT, endpoint)
        dev.ctrl_transfer(ENDPOINT_OUT, CLEAR_FEATURE, ENDPOINT_HALT, endpoint)
        check(status(dev, ENDPOINT_IN, endpoint) == b"\x00\x00", f"{endpoint:02x} CLEAR_FEATURE")
    check(fails_with(lambda: dev.ctrl_transfer(ENDPOINT_OUT, SET_FEATURE, ENDPOINT_HALT, 0x83),
                     errno.EIO), "halting an endpoint there is not")
    # Choosing the setting again returns its endpoints to their defaults.
    dev.ctrl_transfer(ENDPOINT_OUT, SET_FEATURE, ENDPOINT_HALT, IN_EP)
    dev.set_interface_altsetting(0, 0)
    check(status(dev, ENDPOINT_IN, IN_EP) == b"\x00\x00", "SET_INTERFACE leaves the halt")
    check(stalls(lambda: dev.ctrl_transfer(0x01, SET_INTERFACE, 1, 0)),
          "an alternate setting not there")


def check_configuration(dev):
    # The kernel changes no configuration while a driver, usbfs's claim
    # included, holds one of its interfaces.
    check(fails_with(lambda: dev.set_configuration(0), errno.EBUSY),
          "a configuration set while an interface is claimed")
    usb.util.release_interface(dev, 0)
    dev.set_configuration(0)
    check(bytes(dev.ctrl_transfer(DEVICE_IN, 0x08, 0, 0, 1)) == b"\x00", "unconfigured")
    # An unconfigured device has no interfaces for usbfs to claim, so a
    # request to one or to its endpoints is refused before it goes out.
    check(fails(lambda: status(dev, INTERFACE_IN, 0)), "interface status unconfigured")
    check(fails_with(lambda: status(dev, ENDPOINT_IN, IN_EP), errno.EIO),
          "endpoint status unconfigured")
    check(status(dev, ENDPOINT_IN, 0) == b"\x00\x00", "EP0 status unconfigured")
    dev.set_configuration(1)
    check(bytes(dev.ctrl_transfer(DEVICE_IN, 0x08, 0, 0, 1)) == b"\x01", "configured again")
    # The new configuration's interface comes with the serial driver bound.
    check(dev.is_kernel_driver_active(0), "the serial driver bound again")
    dev.detach_kernel_driver(0)
    usb.util.claim_interface(dev, 0)
    dev.ctrl_transfer(ENDPOINT_OUT, SET_FEATURE, ENDPOINT_HALT, OUT_EP)
    usb.util.release_interface(dev, 0)
    dev.set_configuration(1)
    usb.util.claim_interface(dev, 0)
    check(status(dev, ENDPOINT_IN, OUT_EP) == b"\x00\x00", "SET_CONFIGURATION leaves the halt")


def main():
    serial = sys.argv[1]
    dev = usb.core.find(idVendor=VENDOR, idProduct=PRODUCT)
    if dev is None or dev.serial_number != serial:
        print(f"FAIL: no chip {serial}")
        return 1
    if dev.is_kernel_driver_active(0):
        dev.detach_kernel_driver(0)
    usb.util.claim_interface(dev, 0)
    check_descriptors(dev, serial)
    self_powered = descriptor(dev, CONFIGURATION, 0, 9)[7] & 0x40 != 0
    check_standard_requests(dev, self_powered)
    modem = check_vendor_requests(dev)
    check_bulk(dev, modem)
    check_odd_transfers(dev, modem)
    check_halts(dev)
    check_configuration(dev)
    usb.util.dispose_resources(dev)
    if failures:
        print("\n".join("FAIL: " + f for f in failures))
        return 1
    print("pyusb over the emulated chip: descriptors, standard and vendor requests, bulk, "
          "odd transfers, halts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
