"""The documentation's bring-up script, run as its docstring and
docs/python.md give it, and what it says of a board it cannot check.

The commands and the output they print are read from the two documents
here, so what a user follows is what runs.
"""

import ast
import os
import re
import shlex
import subprocess
import sys

import pytest

from conftest import EMULATE, PACKAGE_DIR, SERIAL, SIM_DIR

SOURCE = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "docs", "examples", "bring_up.py")
GUIDE = os.path.join(SOURCE, "docs", "python.md")
STEPS = ("loopback", "stream")


def docstring_commands():
    with open(SCRIPT) as source:
        text = ast.get_docstring(ast.parse(source.read()), clean=False)
    return [line.strip() for line in text.splitlines() if line.startswith("    fifo-emulate ")]


def guide_example():
    """The commands and the output lines of docs/python.md's example."""
    with open(GUIDE) as guide:
        text = guide.read()
    section = text[text.index("## Example: a board's first check"):]
    blocks = re.findall(r"^```(\w*)\n(.*?)^```$", section, re.S | re.M)
    commands = blocks[0][1].replace("\\\n", " ").splitlines()
    assert blocks[0][0] == "sh" and blocks[1][0] == "", blocks[:2]
    return commands, blocks[1][1].splitlines()


def documented_output(line):
    """The output line as a pattern, its N the seconds the stream took."""
    return re.compile(r" [0-9]+\.[0-9]{2} ".join(map(re.escape, line.split(" N "))) + "\n")


def run(words, cwd, env=()):
    """Runs a documented command, its programs and paths this build's."""
    own = {"fifo-emulate": EMULATE, "build/bin/fifo-emulate": EMULATE, "python3": sys.executable}
    words = [own.get(word, word) for word in words]
    environment = dict(os.environ, PYTHONPATH=PACKAGE_DIR)
    environment.update(env)
    return subprocess.run(words, cwd=cwd, env=environment, capture_output=True, timeout=120)


def check_passed(done, words):
    _, outputs = guide_example()
    assert done.returncode == 0, done.stderr.decode()
    text = done.stdout.decode()
    assert any(documented_output(line).fullmatch(text) for line in outputs), text
    named = [word for word in words if word in STEPS]
    assert not named or text.startswith(named[-1] + ":"), text


def test_docstring_gives_a_command_for_each_step():
    named = {word for command in docstring_commands() for word in shlex.split(command)}
    assert set(STEPS) <= named, docstring_commands()


@pytest.mark.parametrize("command", docstring_commands())
def test_docstring_command_passes(command):
    words = shlex.split(command)
    check_passed(run(words, os.path.dirname(SCRIPT)), words)


@pytest.mark.parametrize("command", guide_example()[0])
def test_guide_command_passes(command):
    words = shlex.split(command.replace("FTWMPJZD", SERIAL))
    env = {}
    while "=" in words[0]:
        name, value = words.pop(0).split("=", 1)
        env[name] = {"build/python": PACKAGE_DIR, "build/sim": SIM_DIR}.get(value, value)
    check_passed(run(words, SOURCE, env), words)


# A board the script cannot check, over the emulated chip: what it says.
REFUSALS = [
    ("uart-eeprom", ["--eeprom", "uart"], [],
     "bring_up: the board's EEPROM makes channel A a UART, not a 245 FIFO, so its FIFO moves "
     "nothing: run fifo-eeprom, which shows the EEPROM and sets it (fifo-eeprom --set-fifo), "
     "then replug the board"),
    ("blank-eeprom", ["--eeprom", "blank"], [],
     "bring_up: no board opened as %s (FT_DEVICE_NOT_FOUND): fifo-list shows the boards on the "
     "bus and what each needs" % SERIAL),
    ("loopback-of-a-counter", [], ["loopback"],
     "bring_up: loopback wants a far side that sends back what it receives, and this one sends "
     "a counter: run bring_up.py stream"),
    ("stream-of-a-loopback", ["--source", "loopback"], ["stream"],
     "bring_up: stream wants a far side that sends a counter, and this one sends back what it "
     "receives: run bring_up.py loopback"),
    ("silent-far-side", ["--source", "none"], [],
     "bring_up: the far side neither sends on its own nor sends back what it receives"),
]


@pytest.mark.parametrize("options, steps, said", [case[1:] for case in REFUSALS],
                         ids=[case[0] for case in REFUSALS])
def test_board_it_cannot_check_is_named(options, steps, said):
    done = run(["fifo-emulate", *options, "--", "python3", SCRIPT, *steps], SOURCE)
    assert done.returncode == 1
    assert done.stdout == b""
    assert done.stderr.decode() == said + "\n"


# The same over the simulated driver, whose far side a scenario makes.
SIM_REFUSALS = [
    ("nothing-comes-back", "device=" + SERIAL,
     "bring_up: the far side neither sends on its own nor sends back what it receives"),
    ("no-counter", "device=%s;rx-from-purge;rx=0:10;rx=0:10:100" % SERIAL,
     "bring_up: the far side sends bytes of its own, and they are no counter: "
     "00 01 02 03 04 05 06 07 08 09 64 65 66 67 68 69"),
    ("uart-eeprom", "device=%s,eeprom=uart" % SERIAL, REFUSALS[0][3]),
]


@pytest.mark.parametrize("scenario, said", [case[1:] for case in SIM_REFUSALS],
                         ids=[case[0] for case in SIM_REFUSALS])
def test_far_side_it_cannot_check_over_the_simulated_driver(scenario, said):
    done = run(["python3", SCRIPT], SOURCE, {"LD_LIBRARY_PATH": SIM_DIR, "FIFO_SIM_SCENARIO": scenario})
    assert done.returncode == 1
    assert done.stdout == b""
    assert done.stderr.decode() == said + "\n"
