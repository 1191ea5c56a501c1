"""The FTDI USB FIFO interface device from Python.

``Device`` opens the device by its serial number through the driver that
fifo-setup uses (the libftdi adapter, or the simulated driver when
``LD_LIBRARY_PATH`` puts it first), applies the set-up run's settings and
moves blocks through the FIFO::

    import fifo_setup

    with fifo_setup.Device() as device:
        device.configure(strict=True)
        device.purge_receive()
        device.write(b"ping")
        print(device.read(4))

Every failed driver call raises ``DriverError``. A device that is closed
raises ``ValueError`` on use. Waits give up the GIL and end on Ctrl+C with
``KeyboardInterrupt``, the device still open and closable.
"""

import threading as _threading
import weakref as _weakref
from collections import namedtuple as _namedtuple

from ._errors import DriverError, EepromError, status_name
from . import _native

__all__ = ["Device", "DriverError", "EepromError", "Step", "DEFAULT_SERIAL", "devices",
           "run_setup", "set_fifo_mode", "status_name"]

#: The serial number fifo-setup was built to open.
DEFAULT_SERIAL = _native.DEFAULT_SERIAL

# The set-up's steps, in the order configure() applies them.
_STEPS = (
    ("reset bit mode", "FT_SetBitMode"),
    ("synchronous FIFO mode", "FT_SetBitMode"),
    ("latency timer", "FT_SetLatencyTimer"),
    ("USB transfer sizes", "FT_SetUSBParameters"),
    ("pipe retry count", "FT_SetResetPipeRetryCount"),
    ("flow control", "FT_SetFlowControl"),
    ("timeouts", "FT_SetTimeouts"),
)


# Devices open in this process, closed at interpreter exit.
_open_devices = _weakref.WeakSet()


def _close_open_devices():
    # A thread still inside a call when the interpreter exits would be cut
    # off there, and its device never released. Closing first ends every
    # call within a wait slice, so the script exits with its own status,
    # daemon threads or not.
    for device in list(_open_devices):
        device.close()


# Runs before the interpreter waits for its threads: a thread left running in
# a wait without a limit then ends too.
_threading._register_atexit(_close_open_devices)


class Step(_namedtuple("Step", "name operation status")):
    """One set-up step: its name, the driver call and the status it returned."""

    __slots__ = ()

    @property
    def ok(self):
        """True when the step's driver call succeeded."""
        return self.status == 0


class Device(_native.Link):
    """One open device, by serial number.

    Opening failures raise ``DriverError`` (``FT_DEVICE_NOT_FOUND`` when no
    device has the serial). Use it as a context manager, or call
    ``close()``; both put the chip back in its reset bit mode first, as the
    set-up run does. ``read``, ``readinto``, ``write``, ``status``,
    ``purge_receive`` and ``close`` are the native module's own.
    """

    def __init__(self, serial=DEFAULT_SERIAL):
        super().__init__(serial)
        self.serial = serial
        _open_devices.add(self)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return "<fifo_setup.Device serial=%r %s>" % (self.serial, state)

    def configure(self, strict=False):
        """Applies the set-up's seven settings, with its one-second pause.

        Resets the bit mode, pauses, then sets synchronous FIFO mode, the
        latency timer, the USB transfer sizes, the pipe retry count, flow
        control and the timeouts, every step whatever the one before gave.
        Returns a list of ``Step``; with ``strict=True`` a failed step raises
        ``DriverError`` for the first one that failed, after all were tried.
        """
        steps = [Step(name, operation, status)
                 for (name, operation), status in zip(_STEPS, self._configure())]
        if strict:
            for step in steps:
                if not step.ok:
                    raise DriverError(step.operation, step.status)
        return steps

    def eeprom(self):
        """Reads the EEPROM; returns its fields as a dict.

        ``words`` (its size), ``blank``, ``checksum_ok``, ``fifo_ready``
        (whether the chip, powered up with it, makes channel A a 245 FIFO)
        and ``chip`` (``"FT232H"``, ``"FT2232H"``, or None when the image
        names neither); then ``vendor_id``, ``product_id``, ``release``,
        ``manufacturer``, ``product``, ``serial``, ``self_powered``,
        ``remote_wakeup``, ``max_power_ma`` and ``channels``, a list of
        ``{"type": ..., "driver": ...}`` from channel A on (types ``"UART"``,
        ``"245 FIFO"``, ``"CPU FIFO"``, ``"opto-isolated"``, ``"FT1248"``;
        drivers ``"D2XX"``, ``"VCP"``), all None for an image that cannot be
        decoded. A failed read raises ``DriverError``.
        """
        return _native.decode_eeprom(self._read_eeprom())

    def stream(self, block=65536):
        """Yields blocks of ``block`` bytes as they arrive, until stopped.

        Each block is a new ``bytes``; the stream waits without limit for the
        next one (Ctrl+C ends it). It ends when another thread closes the
        device during a wait, or when the generator is closed, for example by
        ``break`` in a ``for`` loop. A driver failure ends it with
        ``DriverError``, after a last, shorter block of what came before it.
        """
        if block <= 0:
            raise ValueError("block must be 1 or more")
        # Looked up once: a block pays for the native read alone.
        read = self.read
        # A device closed before the stream began raises, as any use does.
        data = read(block, None)
        while True:
            if len(data) < block and self.closed:
                # A close ends a wait without a limit early.
                return
            yield data
            try:
                data = read(block, None)
            except ValueError:
                # Closed between two reads.
                if self.closed:
                    return
                raise


def devices():
    """Lists the boards on the bus, as ``fifo-list --json`` does; returns a list of dicts.

    One dict per board (a dual-channel chip's two channels make one), with
    the keys ``serial`` (``""`` when the chip shows none, as with a blank
    EEPROM), ``chip`` (``"FT232H"``, ``"FT2232H"``, ...), ``description``,
    ``channels`` (each channel's name as ``Device`` or the driver opens it:
    ``SERIALA`` and ``SERIALB`` on a dual-channel chip), ``location``
    (``"1-2"``, or None), ``mode`` (channel A as its EEPROM sets it:
    ``"245 FIFO"``, ``"UART"``, ``"blank"``, ``"checksum bad"``, ...),
    ``holder`` (``"nobody"``, ``"ftdi_sio"`` or ``"another program"``),
    ``tty`` (the serial driver's ``/dev/ttyUSBn``, or None), ``access``
    (whether this user may open it), ``ready`` and ``next`` (the step that
    makes it ready, None when it is). Channel A of each board is opened and
    closed again to read its EEPROM; nothing is written. A device list that
    cannot be read raises ``DriverError``.
    """
    return _native.devices()


def run_setup():
    """Runs fifo-setup's own set-up run in this process; returns its exit status.

    Opens the device with the built-in serial, configures it, purges the
    receive queue and releases it, writing the tool's eight report lines to
    standard output: 0 when the device opened, 1 when it did not.
    """
    return _native.run_setup()


def set_fifo_mode(serial=DEFAULT_SERIAL, backup=None, init=False, chip=None, size=None):
    """Makes channel A of the board a 245 FIFO, as ``fifo-eeprom --set-fifo`` does.

    Opens the board by ``serial`` or, when no device has it, a board with a
    blank EEPROM by the description such a chip shows; the board must not be
    open in a ``Device``. Backs the image up to ``backup`` (by default
    ``fifo-eeprom-SERIAL-YYYYMMDD-HHMMSS.bin`` in the current folder), writes
    only the words that change, the checksum last, and reads the image back.
    A board already set is not written. A blank EEPROM, or one that cannot be
    decoded, is refused unless ``init`` is true, which writes a complete image
    with ``serial`` for ``chip`` (``"ft232h"`` or ``"ft2232h"``; by default
    told by the board). A blank EEPROM reads the same whatever its size, so
    ``init`` writes one only with its ``size`` in words (64, 128 or 256: a
    93C46, 93C56 or 93C66). ``serial`` is printable ASCII, or refused.

    Returns ``{"backup": path or None, "words_written": [...],
    "opened_by_description": description or None}``. A refusal or a failure
    midway raises ``EepromError``, which names the words written and the
    backup; no board to open raises ``DriverError``. The chip reads its
    EEPROM at power-up: replug the board after a change.
    """
    return _native.set_fifo_mode(serial, backup, init, chip, size)
