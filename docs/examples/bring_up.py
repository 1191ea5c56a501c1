"""A board's first check: loop 1 MiB back through the FIFO, then stream
64 MiB of the board's running 8-bit counter into a numpy array and check it.

    python3 bring_up.py [loopback] [stream]

Both steps by default. The FPGA echoes what it receives for the first, and
sends a counter (each byte one more than the last, mod 256) for the second.
"""

import sys
import time

import numpy

import fifo_setup

BLOCK = 1 << 16


def loop_back(device, size=1 << 20):
    sent = numpy.random.default_rng(1).integers(0, 256, size, dtype=numpy.uint8)
    received = numpy.empty_like(sent)
    for start in range(0, size, BLOCK):
        part = sent[start:start + BLOCK]
        if device.write(part, timeout=1.0) != len(part):
            sys.exit("loopback: the FIFO took no more at byte %d" % start)
        if device.readinto(received[start:start + BLOCK], timeout=1.0) != len(part):
            sys.exit("loopback: less came back than was sent, at byte %d" % start)
    wrong = numpy.flatnonzero(received != sent)
    if len(wrong):
        sys.exit("loopback: %d bytes differ, the first at %d" % (len(wrong), wrong[0]))
    print("loopback: %d bytes came back unchanged" % size)


def stream_counter(device, size=64 << 20):
    data = numpy.empty(size, dtype=numpy.uint8)
    view = memoryview(data)
    start_time = time.monotonic()
    for start in range(0, size, BLOCK):
        if device.readinto(view[start:start + BLOCK], timeout=1.0) != BLOCK:
            sys.exit("stream: the counter stopped at byte %d" % start)
    seconds = time.monotonic() - start_time
    breaks = numpy.flatnonzero(numpy.diff(data) != 1)
    print("stream: %d bytes in %.2f s, %d breaks in the counter" % (size, seconds, len(breaks)))
    if len(breaks):
        sys.exit("stream: the first break is after byte %d" % breaks[0])


def main(steps):
    with fifo_setup.Device() as device:
        device.configure(strict=True)
        device.purge_receive()
        if "loopback" in steps:
            loop_back(device)
        if "stream" in steps:
            stream_counter(device)


if __name__ == "__main__":
    main(sys.argv[1:] or ["loopback", "stream"])
