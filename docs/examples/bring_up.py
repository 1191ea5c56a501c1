"""A board's first check: loop 1 MiB back through the FIFO, or stream 64 MiB
of the board's running 8-bit counter into a numpy array, and check it.

    python3 bring_up.py [loopback|stream]

The step depends on what the FPGA on the far side of the FIFO does: for
"loopback" it sends back what it receives, for "stream" it sends a counter
(each byte one more than the last, mod 256). With no step named the script
finds out which of the two the far side does and runs that step; a step
named for a far side that does the other says so, and names the step that
fits. A board whose EEPROM does not make channel A a 245 FIFO streams
nothing: the script says so and names fifo-eeprom, which sets it.

Over the emulated chip (the fifo-emulate package), whose far side sends
the counter unless told to loop back, in this file's folder:

    fifo-emulate --source loopback -- python3 bring_up.py loopback
    fifo-emulate -- python3 bring_up.py stream
    fifo-emulate -- python3 bring_up.py
"""

import sys
import time

import numpy

import fifo_setup

BLOCK = 1 << 16
PROBE = 512


def fail(message):
    sys.exit("bring_up: " + message)


def check_eeprom(device):
    fields = device.eeprom()
    if fields["fifo_ready"]:
        return
    if fields["blank"]:
        why = "is blank"
    elif not fields["checksum_ok"]:
        why = "fails its checksum"
    else:
        why = "makes channel A a %s" % fields["channels"][0]["type"]
    fail("the board's EEPROM %s, not a 245 FIFO, so its FIFO moves nothing: "
         "run fifo-eeprom, which shows the EEPROM and sets it (fifo-eeprom --set-fifo), "
         "then replug the board" % why)


def step_of_far_side(device):
    """Returns "stream" when a counter comes unasked, "loopback" when a probe
    comes back as sent; fails naming what it saw otherwise."""
    unasked = numpy.frombuffer(device.read(PROBE, timeout=0.25), dtype=numpy.uint8)
    if len(unasked):
        if numpy.any(numpy.diff(unasked) != 1):
            fail("the far side sends bytes of its own, and they are no counter: %s"
                 % bytes(unasked[:16]).hex(" "))
        return "stream"
    probe = bytes(range(256)) * (PROBE // 256)
    taken = device.write(probe, timeout=1.0)
    back = device.read(taken, timeout=1.0)
    if taken and back == probe[:taken]:
        return "loopback"
    if not back:
        fail("the far side neither sends on its own nor sends back what it receives")
    fail("the far side sent back %d bytes for %d, not those it was sent" % (len(back), taken))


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


STEPS = {"loopback": loop_back, "stream": stream_counter}
# What each step wants of the far side, in the words of a refusal.
WANTS = {"loopback": "sends back what it receives", "stream": "sends a counter"}


def main(arguments):
    if len(arguments) > 1 or arguments and arguments[0] not in STEPS:
        sys.exit("usage: bring_up.py [loopback|stream]")
    try:
        device = fifo_setup.Device()
    except fifo_setup.DriverError as error:
        fail("no board opened as %s (%s): fifo-list shows the boards on the bus and what "
             "each needs" % (fifo_setup.DEFAULT_SERIAL, error.name))
    with device:
        check_eeprom(device)
        device.configure(strict=True)
        device.purge_receive()
        found = step_of_far_side(device)
        step = arguments[0] if arguments else found
        if step != found:
            fail("%s wants a far side that %s, and this one %s: run bring_up.py %s"
                 % (step, WANTS[step], WANTS[found], found))
        STEPS[step](device)


if __name__ == "__main__":
    main(sys.argv[1:])
