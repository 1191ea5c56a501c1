"""The package over the libftdi adapter and the emulated chip."""

import json
import os

import pytest


def test_64_mib_of_the_counter_arrive_whole_and_in_order(scripts):
    finished = scripts.emulated("""
        import numpy, fifo_setup
        block = 1 << 16
        data = numpy.empty(64 << 20, dtype=numpy.uint8)
        view = memoryview(data)
        with fifo_setup.Device() as d:
            d.configure(strict=True)
            d.purge_receive()
            short = [n for n in range(0, len(data), block)
                     if d.readinto(view[n:n + block], timeout=5) != block]
            print(d.write(bytes(range(256)) * 16, timeout=5))
        # A running 8-bit counter: each byte one more than the last, mod 256.
        print(short, int(numpy.count_nonzero(numpy.diff(data) != 1)))
        """, ["--source", "counter", "--when-full", "stall"])
    assert finished.returncode == 0, finished.stderr.decode()
    assert finished.stdout == b"4096\n[] 0\n"


# A thread still inside a call when the script ends, as a daemon thread and
# as one left running: the script exits with its own status, and the chip
# saw the release, its bit mode reset last.
@pytest.mark.parametrize("daemon", [True, False], ids=["daemon", "left_running"])
@pytest.mark.parametrize("call, options", [
    ("for _ in d.stream(): pass", ["--source", "none"]),
    ("d.read(1 << 20, timeout=None)", ["--source", "none"]),
    ("while True: d.readinto(bytearray(1 << 20), timeout=None)", ["--source", "none"]),
    ("while True: d.write(bytes(4 << 20))", ["--sink-rate", "0"]),
], ids=["stream", "read", "readinto", "write"])
def test_a_thread_inside_a_call_at_exit_leaves_the_status_and_releases_the_device(
        scripts, tmp_path, daemon, call, options):
    report = tmp_path / "report.json"
    finished = scripts.emulated("""
        import sys, threading, time, fifo_setup
        d = fifo_setup.Device()
        d.configure()
        d.purge_receive()
        def work():
            %s
        threading.Thread(target=work, daemon=%s).start()
        time.sleep(0.5)
        print("leaving")
        sys.exit(7)
        """ % (call, daemon), [*options, "--report", str(report)], timeout=60)
    assert finished.returncode == 7, finished.stderr.decode()
    assert finished.stdout == b"leaving\n"
    assert b"terminate called" not in finished.stderr
    bit_modes = [r["value"] for r in json.loads(report.read_text())["vendor_requests"]
                 if r["request"] == "0x0b"]
    assert bit_modes[-2:] == ["0x40ff", "0x0000"], bit_modes
