"""fifo_setup.devices() over the libftdi adapter and two emulated boards."""

import pytest


# The script picks the second board by what devices() says and streams
# from it: every byte of the counter, in order.
@pytest.mark.parametrize("transport", ["socket", "inprocess"])
def test_a_script_streams_from_the_second_board_it_found(scripts, transport):
    finished = scripts.emulated("""
        import numpy, fifo_setup
        boards = fifo_setup.devices()
        print([(b["serial"], b["chip"], b["mode"], b["ready"]) for b in boards])
        second = boards[1]["channels"][0]
        block = 1 << 16
        data = numpy.empty(16 << 20, dtype=numpy.uint8)
        view = memoryview(data)
        with fifo_setup.Device(second) as d:
            d.configure(strict=True)
            d.purge_receive()
            short = [n for n in range(0, len(data), block)
                     if d.readinto(view[n:n + block], timeout=5) != block]
        print(second, short, int(numpy.count_nonzero(numpy.diff(data) != 1)))
        """, ["--transport", transport,
              "--board", "chip=ft232h,serial=FT1AAAAA,source=none",
              "--board", "chip=ft2232h,serial=FT2BBBBB,source=counter,when-full=stall"])
    assert finished.returncode == 0, finished.stderr.decode()
    assert finished.stdout.decode() == (
        "[('FT1AAAAA', 'FT232H', '245 FIFO', True), ('FT2BBBBB', 'FT2232H', '245 FIFO', True)]\n"
        "FT2BBBBBA [] 0\n")
