#!/usr/bin/env python3
"""Builds and runs the complete program of docs/device-module.md as the page
gives it: its files, its commands and the output it shows are read from the
page, and the commands run in a fresh folder against an installed tree,
with fifo-emulate, CMake and pkg-config finding that tree as the page's
first section says. The environment is otherwise the caller's (a tree
unpacked from the packages adds its sysroot there).

    check_device_module_example.py PAGE PREFIX
"""

import os
import re
import subprocess
import sys
import tempfile

page, prefix = sys.argv[1:]
with open(page) as source:
    text = source.read()
section = text[text.index("## A complete program"):]
section = section[:section.index("\n## ")]
failures = []


def fail(message):
    failures.append(message)
    print("FAILED: " + message)


files = dict(re.findall(r"`([\w.]+)`[^`\n]*:\n\n```\w*\n(.*?)^```$", section, re.S | re.M))
blocks = re.findall(r"^```(\w*)\n(.*?)^```$", section, re.S | re.M)
commands = next(body for kind, body in blocks if kind == "sh").splitlines()
expected = next(body for kind, body in blocks if kind == "")
print("files: %s; commands: %d" % (", ".join(sorted(files)), len(commands)))
if sorted(files) != ["CMakeLists.txt", "stream_check.c"]:
    fail("the page gives the files %s" % sorted(files))
if not re.search(r"^project\(\w+ LANGUAGES C\)$", files.get("CMakeLists.txt", ""), re.M):
    fail("the page's CMake project is not one of C alone")
runs = [command for command in commands if command.startswith("fifo-emulate ")]
builds = [command for command in commands if command not in runs]
if len(runs) != 2 or not any("cmake --build" in c for c in builds) or \
        not any("pkg-config --cflags --libs fifo-setup" in c for c in builds):
    fail("the page does not build the program with CMake and with pkg-config and run each: %s"
         % commands)

pkg_config = [folder for folder, _, names in os.walk(prefix) if "fifo-setup.pc" in names]
env = dict(os.environ, PATH=os.path.join(prefix, "bin") + os.pathsep + os.environ["PATH"],
           CMAKE_PREFIX_PATH=prefix, PKG_CONFIG_PATH=os.pathsep.join(pkg_config))
with tempfile.TemporaryDirectory() as folder:
    for name, body in files.items():
        with open(os.path.join(folder, name), "w") as out:
            out.write(body)
    for command in commands:
        done = subprocess.run(["sh", "-c", command], cwd=folder, env=env, capture_output=True,
                              timeout=300)
        output = done.stdout.decode().replace("\r\n", "\n")
        errors = done.stderr.decode()
        if done.returncode != 0:
            fail("%s: status %d\n%s%s" % (command, done.returncode, output, errors))
        elif command in runs and (output != expected or errors):
            fail("%s printed:\n%s%s" % (command, output, errors))
        elif command in builds and re.search("warning|error", output + errors, re.I):
            fail("%s complained:\n%s%s" % (command, output, errors))
        else:
            print("%s: as the page says" % command)

    # What the page says of a board whose EEPROM is no 245 FIFO yet.
    board = re.search(r"\(`(fifo-emulate --eeprom uart)`\).*?stops with\s+`([^`]+)`", section, re.S)
    program = runs[-1].split(" -- ", 1)[1] if runs else ""
    if not board:
        fail("the page does not say what the program does on a UART board")
    else:
        done = subprocess.run(["sh", "-c", board.group(1) + " -- " + program], cwd=folder,
                              env=env, capture_output=True, timeout=120)
        said = done.stderr.decode()
        if done.returncode != 1 or board.group(2) not in said:
            fail("%s -- %s: status %d, said %s" % (board.group(1), program, done.returncode, said))
        else:
            print("%s -- %s: %s" % (board.group(1), program, said.strip()))

if failures:
    sys.exit(1)
print("the device module's example builds and runs as its page says")
