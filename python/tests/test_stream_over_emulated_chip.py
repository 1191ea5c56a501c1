"""The package over the libftdi adapter and the emulated chip."""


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
