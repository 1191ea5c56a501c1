"""One Python reader of the chip's stream, run under fifo-emulate by the
benchmark, on 64 KiB blocks, with CHECK counter8 the counter checked by
numpy (none: no check):
    package BYTES CHECK   fifo_setup.Device.readinto
    stream BYTES CHECK    fifo_setup.Device.stream, a new bytes a block
    libftdi BYTES CHECK   Debian's libftdi1 binding (ftdi1), ftdi.read_data
It prints bytes, seconds, its own processor time and its threads' system
calls on one line, as the C++ readers do.
"""

import ctypes
import os
import platform
import resource
import struct
import sys
import time

import numpy

BLOCK = 1 << 16


def chip_thread_seconds():
    """The processor time of the in-process chip's own clock thread, which
    stands for the chip and the host controller, as the C++ readers leave
    it out; 0 over the socket."""
    seconds = 0.0
    for task in os.listdir("/proc/self/task"):
        if is_chip_thread(task):
            # The processor clock of another thread of this process, by its id.
            seconds += time.clock_gettime(~int(task) * 8 + 6)
    return seconds


PERF_EVENT_OPEN = {"x86_64": 298, "aarch64": 241}.get(platform.machine())


class TracepointCount:
    """The kernel's count of a tracepoint's hits in every thread but the
    chip's, and in the threads those start later, as the C++ readers count
    theirs; the benchmark names the tracepoint by its id in the
    environment. -1 where it cannot be counted."""

    def __init__(self, variable):
        self.counters = []
        self.failed = False
        tracepoint = int(os.environ.get(variable, "0"))
        if tracepoint == 0 or PERF_EVENT_OPEN is None:
            self.failed = True
            return
        libc = ctypes.CDLL(None, use_errno=True)
        libc.syscall.restype = ctypes.c_long
        # perf_event_attr as first published: type 2 is a tracepoint, and
        # of the flags, bit 1 makes the count inherited by new threads.
        attr = struct.pack("IIQQQQQIIQ", 2, 64, tracepoint, 0, 0, 0, 1 << 1, 0, 0, 0)
        buffer = ctypes.create_string_buffer(attr, len(attr))
        for task in os.listdir("/proc/self/task"):
            if is_chip_thread(task):
                continue
            counter = libc.syscall(PERF_EVENT_OPEN, buffer, int(task), -1, -1, 0)
            if counter < 0:
                self.failed = True
            else:
                self.counters.append(counter)

    def hits(self):
        if self.failed or not self.counters:
            return -1
        return sum(struct.unpack("Q", os.read(counter, 8))[0] for counter in self.counters)


def is_chip_thread(task):
    try:
        with open("/proc/self/task/%s/comm" % task) as comm:
            return comm.read() == "fifo-chip-clock\n"
    except OSError:
        return False


class CallCount:
    def __init__(self):
        self.calls = TracepointCount("FIFO_BENCH_SYSCALL_TRACEPOINT")
        self.futex = TracepointCount("FIFO_BENCH_FUTEX_TRACEPOINT")


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime - chip_thread_seconds()


class CounterCheck:
    def __init__(self, on):
        self.on = on
        self.last = None
        self.breaks = 0

    def take(self, data, count):
        if count == 0:
            return
        block = numpy.frombuffer(data, dtype=numpy.uint8, count=count)
        if self.last is not None and block[0] != (self.last + 1) % 256:
            self.breaks += 1
        # numpy.diff's own checks cost a block more than its subtraction.
        self.breaks += int(numpy.count_nonzero(block[1:] - block[:-1] != 1))
        self.last = int(block[-1])


def over_package(wanted, check):
    import fifo_setup
    device = fifo_setup.Device()
    device.configure(strict=True)
    device.purge_receive()
    block = numpy.empty(BLOCK, dtype=numpy.uint8)
    got = 0
    cpu = cpu_seconds()
    calls = CallCount()
    start = time.monotonic()
    while got < wanted:
        count = device.readinto(block, timeout=2.0)
        if count == 0:
            break
        # Unchecked, a reader pays for no call and no array of its data, as
        # the C++ readers pay for none.
        if check.on:
            check.take(block, count)
        got += count
    report(got, start, cpu, check, calls)
    device.close()


def over_stream(wanted, check):
    import fifo_setup
    device = fifo_setup.Device()
    device.configure(strict=True)
    device.purge_receive()
    got = 0
    cpu = cpu_seconds()
    calls = CallCount()
    start = time.monotonic()
    blocks = device.stream(BLOCK)
    for data in blocks:
        if check.on:
            check.take(data, len(data))
        got += len(data)
        if got >= wanted:
            break
    report(got, start, cpu, check, calls)
    blocks.close()
    device.close()


def over_libftdi(wanted, check):
    import ftdi1 as ftdi
    context = ftdi.new()
    if ftdi.usb_open_desc(context, 0x0403, 0x6014, None,
                          os.environ["FIFO_BENCH_DEVICE_SERIAL"]) != 0:
        sys.exit("libftdi: " + ftdi.get_error_string(context))
    ftdi.set_bitmode(context, 0xFF, ftdi.BITMODE_RESET)
    ftdi.set_bitmode(context, 0xFF, ftdi.BITMODE_SYNCFF)
    ftdi.set_latency_timer(context, 2)
    ftdi.read_data_set_chunksize(context, BLOCK)
    ftdi.tciflush(context)
    got = 0
    cpu = cpu_seconds()
    calls = CallCount()
    start = time.monotonic()
    idle_since = None
    while got < wanted:
        count, data = ftdi.read_data(context, min(BLOCK, wanted - got))
        if count < 0:
            sys.exit("libftdi: " + ftdi.get_error_string(context))
        if count == 0:
            idle_since = idle_since or time.monotonic()
            if time.monotonic() - idle_since > 2.0:
                break
            continue
        idle_since = None
        if check.on:
            check.take(data, count)
        got += count
    report(got, start, cpu, check, calls)
    ftdi.set_bitmode(context, 0xFF, ftdi.BITMODE_RESET)
    ftdi.usb_close(context)
    ftdi.free(context)


def report(got, start, cpu, check, calls):
    syscalls, futex = calls.calls.hits(), calls.futex.hits()
    print("bytes=%d seconds=%.4f cpu=%.4f breaks=%d syscalls=%d futex=%d"
          % (got, time.monotonic() - start, cpu_seconds() - cpu, check.breaks, syscalls, futex),
          flush=True)


if __name__ == "__main__":
    mode, wanted, check = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    {"package": over_package, "stream": over_stream, "libftdi": over_libftdi}[mode](
        wanted, CounterCheck({"counter8": True, "none": False}[check]))
