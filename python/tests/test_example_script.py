"""The documentation's bring-up script, as a user runs it."""

import os
import subprocess
import sys

from conftest import EMULATE, PACKAGE_DIR, SERIAL, SIM_DIR

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "examples", "bring_up.py")


def run(command, extra):
    env = dict(os.environ, PYTHONPATH=PACKAGE_DIR, **extra)
    return subprocess.run(command, env=env, capture_output=True, timeout=120)


def test_loopback_over_the_simulated_driver():
    done = run([sys.executable, SCRIPT, "loopback"],
               {"LD_LIBRARY_PATH": SIM_DIR, "FIFO_SIM_SCENARIO": "device=" + SERIAL + ";loopback"})
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout == b"loopback: 1048576 bytes came back unchanged\n"


def test_loopback_fails_where_nothing_comes_back():
    done = run([sys.executable, SCRIPT, "loopback"],
               {"LD_LIBRARY_PATH": SIM_DIR, "FIFO_SIM_SCENARIO": "device=" + SERIAL})
    assert done.returncode == 1
    assert done.stderr == b"loopback: less came back than was sent, at byte 0\n"


def test_counter_stream_over_the_emulated_chip():
    done = run([EMULATE, "--", sys.executable, SCRIPT, "stream"], {})
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout.startswith(b"stream: 67108864 bytes in ")
    assert done.stdout.endswith(b" s, 0 breaks in the counter\n")
