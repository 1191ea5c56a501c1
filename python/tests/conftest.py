"""Runs scripts that use fifo_setup in processes of their own.

The simulated driver reads its scenario once per process, and the emulated
chip lives around one program, so every case is a script in a child
process; the paths come from the build through the environment.
"""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

PACKAGE_DIR = os.environ["FIFO_PYTHON_PACKAGE_DIR"]
SIM_DIR = os.environ["FIFO_SIM_DIR"]
EMULATE = os.environ.get("FIFO_EMULATE")
# The serial the build's device module and package open by default.
SERIAL = os.environ["FIFO_TEST_DEVICE_SERIAL"]


def _environment(extra):
    env = dict(os.environ)
    env["PYTHONPATH"] = PACKAGE_DIR
    env.update(extra)
    return env


class Scripts:
    def sim(self, code, scenario="device=" + SERIAL, timeout=60):
        """Runs code over the simulated driver; returns the finished process."""
        return subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)],
            env=_environment({"LD_LIBRARY_PATH": SIM_DIR, "FIFO_SIM_SCENARIO": scenario}),
            capture_output=True, timeout=timeout)

    def sim_started(self, code, scenario="device=" + SERIAL):
        """Starts code over the simulated driver; returns the running process."""
        return subprocess.Popen(
            [sys.executable, "-c", textwrap.dedent(code)],
            env=_environment({"LD_LIBRARY_PATH": SIM_DIR, "FIFO_SIM_SCENARIO": scenario}),
            # Unbuffered: readline() takes no bytes that communicate(),
            # reading the pipe itself, would then miss.
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)

    def emulated(self, code, options=(), timeout=120):
        """Runs code under fifo-emulate, over the libftdi adapter."""
        if EMULATE is None:
            pytest.skip("fifo-emulate is not built")
        return subprocess.run(
            [EMULATE, *options, "--", sys.executable, "-c", textwrap.dedent(code)],
            env=_environment({}), capture_output=True, timeout=timeout)


@pytest.fixture
def scripts():
    return Scripts()


def interrupt_when_waiting(process, timeout=20):
    """Sends SIGINT once the script has printed 'waiting'; returns its output."""
    line = process.stdout.readline()
    assert line == b"waiting\n", line + process.stderr.read()
    # Into the wait itself, past the call that starts it.
    time.sleep(0.3)
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=timeout)
    return line + out, err
