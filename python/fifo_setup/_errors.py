"""The exceptions: every failed driver call's, and a refused or failed EEPROM change's."""

from . import _native

# The largest number a driver status is.
_STATUS_MOST = 0xFFFFFFFF


def status_name(status):
    """The FT_ name of a driver status, or FT_STATUS_<n> for one unknown."""
    name = _native.status_name(status) if 0 <= status <= _STATUS_MOST else None
    return name if name is not None else "FT_STATUS_%d" % status


class DriverError(OSError):
    """A driver call failed.

    ``status`` is the driver's status number, ``name`` its FT_ name and
    ``operation`` the driver call that returned it (for example
    ``"FT_OpenEx"``).
    """

    def __init__(self, operation, status):
        self.operation = operation
        self.status = status
        self.name = status_name(status)
        super().__init__("%s failed: %s (%d)" % (operation, self.name, status))

    def __reduce__(self):
        return (type(self), (self.operation, self.status))


class EepromError(RuntimeError):
    """``set_fifo_mode`` refused the change, or it failed midway.

    ``status`` is fifo-eeprom's exit status for it (3: the EEPROM is blank,
    cannot be decoded or is of a chip not known, so nothing was written; 4:
    the backup, a write or the read-back failed). ``backup`` is the file
    that holds the image as it was (None when none was made) and
    ``words_written`` the EEPROM words written before the failure; the
    message says both.
    """

    def __init__(self, status, message, backup=None, words_written=()):
        self.status = status
        self.backup = backup
        self.words_written = list(words_written)
        super().__init__(message)

    def __reduce__(self):
        return (type(self), (self.status, str(self), self.backup, self.words_written))
