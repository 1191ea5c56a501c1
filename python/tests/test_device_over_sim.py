"""The interface's paths and errors over the simulated driver."""

import pytest

from conftest import SERIAL, interrupt_when_waiting

LOOPBACK = "device=" + SERIAL + ";loopback"


def ok(process):
    assert process.returncode == 0, process.stderr.decode()
    return process.stdout.decode()


def test_loopback_through_every_way_of_reading(scripts):
    out = ok(scripts.sim("""
        import numpy, fifo_setup
        with fifo_setup.Device() as d:
            steps = d.configure(strict=True)
            print([s.name for s in steps if s.ok] == [s.name for s in steps], len(steps))
            block = bytes(range(256)) * 4096
            print(d.write(block), d.status())
            print(d.read(3) == block[:3])
            array = numpy.zeros(1000, dtype=numpy.uint32)
            print(d.readinto(array) == 4000, array.tobytes() == block[3:4003])
            view = memoryview(bytearray(10))[2:8]
            print(d.readinto(view), view.tobytes() == block[4003:4009])
            rest = d.read(len(block))
            print(rest == block[4009:], d.status())
        print(d.closed)
        """, LOOPBACK))
    assert out.split("\n")[:-1] == [
        "True 7", "1048576 (1048576, 0)", "True", "True True", "6 True", "True (0, 0)", "True"]


def test_the_package_shows_only_its_interface(scripts):
    out = ok(scripts.sim("""
        import fifo_setup
        print(" ".join(sorted(n for n in dir(fifo_setup) if not n.startswith("_"))))
        """, LOOPBACK))
    assert out == ("DEFAULT_SERIAL Device DriverError EepromError Step devices run_setup "
                   "set_fifo_mode status_name\n")


def test_read_returns_what_came_when_time_runs_out(scripts):
    out = ok(scripts.sim("""
        import time, fifo_setup
        d = fifo_setup.Device()
        d.configure()
        d.purge_receive()
        start = time.monotonic()
        first = d.read(200, timeout=0.3)
        took = time.monotonic() - start
        print(len(first), list(first[:3]), 0.25 < took < 1.0)
        print(d.read(10, timeout=0), d.read(0))
        print(len(d.read(100, timeout=2)))
        """, "device=" + SERIAL + ";rx-from-purge;rx=100:50;rx=800:100"))
    assert out.split("\n")[:-1] == ["50 [0, 1, 2] True", "b'' b''", "100"]


def test_stream_yields_whole_blocks_in_order(scripts):
    out = ok(scripts.sim("""
        import itertools, fifo_setup
        with fifo_setup.Device() as d:
            d.configure()
            d.purge_receive()
            blocks = list(itertools.islice(d.stream(block=4096), 16))
        data = b"".join(blocks)
        print({len(b) for b in blocks}, data == bytes(range(256)) * 256)
        """, "device=" + SERIAL + ";rx-from-purge;rx=10:30000;rx=60:35536"))
    assert out == "{4096} True\n"


@pytest.mark.parametrize("fails, step", [
    ("FT_SetLatencyTimer", "latency timer"),
    ("FT_SetTimeouts:FT_INVALID_PARAMETER", "timeouts"),
])
def test_configure_tells_each_step_and_raises_only_when_strict(scripts, fails, step):
    out = ok(scripts.sim("""
        import fifo_setup
        d = fifo_setup.Device()
        print([s.name for s in d.configure() if not s.ok])
        try:
            d.configure(strict=True)
        except fifo_setup.DriverError as e:
            print(e.operation, e.status, e.name)
        """, "device=" + SERIAL + ";fail=" + fails))
    status = "6 FT_INVALID_PARAMETER" if "INVALID" in fails else "4 FT_IO_ERROR"
    assert out == "['%s']\n%s %s\n" % (step, fails.split(":")[0], status)


def test_failures_raise_driver_error_with_number_and_name(scripts):
    out = ok(scripts.sim("""
        import os
        import fifo_setup
        for serial in ("NOSUCH", os.environ["FIFO_TEST_DEVICE_SERIAL"]):
            try:
                fifo_setup.Device(serial)
            except fifo_setup.DriverError as e:
                print(serial, e.operation, e.status, e.name, isinstance(e, OSError))
        d = fifo_setup.Device(os.environ["FIFO_TEST_DEVICE_SERIAL"])
        for call in (d.purge_receive, d.status, lambda: d.read(1), lambda: d.write(b"x")):
            try:
                call()
            except fifo_setup.DriverError as e:
                print(e)
        """, "device=" + SERIAL + ";fail=FT_OpenEx@2;fail=FT_Purge;fail=FT_GetStatus;fail=FT_Write:FT_OTHER_ERROR"))
    assert out.split("\n")[:-1] == [
        "NOSUCH FT_OpenEx 2 FT_DEVICE_NOT_FOUND True",
        SERIAL + " FT_OpenEx 4 FT_IO_ERROR True",
        "FT_Purge failed: FT_IO_ERROR (4)",
        "FT_GetStatus failed: FT_IO_ERROR (4)",
        "FT_GetStatus failed: FT_IO_ERROR (4)",
        "FT_Write failed: FT_OTHER_ERROR (18)",
    ]


def test_status_names_are_the_drivers_in_their_numbering_and_others_numbered(scripts):
    out = ok(scripts.sim("""
        import fifo_setup
        print(" ".join(fifo_setup.status_name(s) for s in range(20)))
        for status in (-1, 2 ** 32 - 1, 2 ** 32):
            print(fifo_setup.DriverError("FT_Read", status))
        """, LOOPBACK))
    assert out.split("\n")[:-1] == [
        "FT_OK FT_INVALID_HANDLE FT_DEVICE_NOT_FOUND FT_DEVICE_NOT_OPENED FT_IO_ERROR "
        "FT_INSUFFICIENT_RESOURCES FT_INVALID_PARAMETER FT_INVALID_BAUD_RATE "
        "FT_DEVICE_NOT_OPENED_FOR_ERASE FT_DEVICE_NOT_OPENED_FOR_WRITE FT_FAILED_TO_WRITE_DEVICE "
        "FT_EEPROM_READ_FAILED FT_EEPROM_WRITE_FAILED FT_EEPROM_ERASE_FAILED FT_EEPROM_NOT_PRESENT "
        "FT_EEPROM_NOT_PROGRAMMED FT_INVALID_ARGS FT_NOT_SUPPORTED FT_OTHER_ERROR FT_STATUS_19",
        "FT_Read failed: FT_STATUS_-1 (-1)",
        "FT_Read failed: FT_STATUS_4294967295 (4294967295)",
        "FT_Read failed: FT_STATUS_4294967296 (4294967296)",
    ]


def test_a_closed_device_raises_on_every_use(scripts):
    out = ok(scripts.sim("""
        import fifo_setup
        d = fifo_setup.Device()
        d.close()
        d.close()
        uses = [d.configure, d.purge_receive, d.status, lambda: d.write(b"x"),
                lambda: d.read(1), lambda: d.readinto(bytearray(1)), lambda: next(d.stream())]
        for use in uses:
            try:
                use()
                print("no error")
            except ValueError as e:
                print(e)
        print(repr(d))
        """))
    assert out.split("\n")[:-1] == ["I/O operation on a closed device"] * 7 + [
        "<fifo_setup.Device serial=%r closed>" % SERIAL]


def test_arguments_are_checked(scripts):
    out = ok(scripts.sim("""
        import fifo_setup
        d = fifo_setup.Device()
        for call in (lambda: d.read(1, timeout=-1), lambda: d.read(-1),
                     lambda: d.readinto(b"read-only"), lambda: d.write("text"),
                     lambda: fifo_setup.Device("A\\0B"), lambda: next(d.stream(0))):
            try:
                call()
            except (ValueError, TypeError, BufferError) as e:
                print(type(e).__name__)
        """))
    assert out.split("\n")[:-1] == [
        "ValueError", "ValueError", "BufferError", "TypeError", "ValueError", "ValueError"]


def test_reads_take_their_arguments_by_position_and_by_name(scripts):
    out = ok(scripts.sim("""
        import numpy, fifo_setup
        d = fifo_setup.Device()
        d.write(bytes(range(8)))
        for call in (lambda: d.read(2, 0), lambda: d.read(count=2, timeout=0),
                     lambda: d.read(timeout=0, count=numpy.int64(1)),
                     lambda: d.readinto(bytearray(2), timeout=0),
                     lambda: d.readinto(timeout=None, buffer=bytearray(1)),
                     lambda: d.read(), lambda: d.read(1, 0, 0), lambda: d.read(1, count=1),
                     lambda: d.readinto(bytearray(1), time=0), lambda: d.read(1.0),
                     lambda: d.read(1, timeout="0"), lambda: d.read(2 ** 64)):
            try:
                print(repr(call()))
            except (TypeError, ValueError) as e:
                print(type(e).__name__)
        """, LOOPBACK))
    assert out.split("\n")[:-1] == [
        "b'\\x00\\x01'", "b'\\x02\\x03'", "b'\\x04'", "2", "1"] + ["TypeError"] * 6 + [
        "ValueError"]


def test_buffers_that_cannot_be_used_raise_buffer_error_numpy_arrays_too(scripts):
    out = ok(scripts.sim("""
        import numpy, fifo_setup
        d = fifo_setup.Device()
        read_only = numpy.zeros(64, dtype=numpy.uint8)
        read_only.flags.writeable = False
        strided = numpy.zeros(128, dtype=numpy.uint8)[::2]
        for call in (lambda: d.readinto(read_only), lambda: d.readinto(strided),
                     lambda: d.readinto(numpy.zeros((8, 8), dtype=numpy.uint8).T),
                     lambda: d.write(strided), lambda: d.readinto(memoryview(b"x"))):
            try:
                call()
            except Exception as e:
                print(type(e).__name__)
        """))
    assert out.split("\n")[:-1] == ["BufferError"] * 5


def test_close_from_another_thread_ends_a_wait(scripts):
    out = ok(scripts.sim("""
        import threading, time, fifo_setup
        d = fifo_setup.Device()
        threading.Timer(0.3, d.close).start()
        start = time.monotonic()
        print(d.read(10, timeout=None), time.monotonic() - start < 2)
        print(d.closed)
        """))
    assert out == "b'' True\nTrue\n"


@pytest.mark.parametrize("wait", [
    "d.read(10, timeout=None)",
    "d.readinto(bytearray(10), timeout=None)",
    # The loopback queue is full: the write waits for room that never comes.
    "d.write(bytes(8 << 20))",
    "d.configure()",
])
def test_ctrl_c_ends_a_wait_and_the_device_stays_closable(scripts, wait):
    process = scripts.sim_started("""
        import fifo_setup
        d = fifo_setup.Device()
        print("waiting", flush=True)
        try:
            %s
            print("finished")
        except KeyboardInterrupt:
            print("interrupted")
        d.close()
        print(d.closed)
        """ % wait, LOOPBACK)
    out, err = interrupt_when_waiting(process)
    assert process.returncode == 0, err.decode()
    assert out == b"waiting\ninterrupted\nTrue\n"


def test_run_setup_writes_the_tools_lines(scripts):
    opened = scripts.sim("""
        import fifo_setup
        print("before")
        status = fifo_setup.run_setup()
        print("status", status)
        """)
    assert opened.returncode == 0, opened.stderr.decode()
    assert opened.stdout == (
        b"before\nFT_Open OK \r\nRST_OK\r\n0x00 written to device\r\nLatency is set\r\n"
        b"Size is set\r\nSetResetPipeRetryCount is set\r\nFLOW Control is set\r\n"
        b"Timeouts is set\r\nstatus 0\n")
    missing = scripts.sim("import fifo_setup; print(fifo_setup.run_setup())", "")
    assert missing.stdout == b"FT_Open failed \r\n1\n"


def test_ctrl_c_in_run_setup_releases_the_device(scripts):
    process = scripts.sim_started("""
        import fifo_setup
        print("waiting", flush=True)
        try:
            fifo_setup.run_setup()
        except KeyboardInterrupt:
            print("interrupted")
        with fifo_setup.Device() as d:
            print(d.closed)
        """)
    out, err = interrupt_when_waiting(process)
    assert process.returncode == 0, err.decode()
    assert out == b"waiting\nFT_Open OK \r\nRST_OK\r\ninterrupted\nFalse\n"
