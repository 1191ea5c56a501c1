#!/usr/bin/env bash
# The wheel as a user takes it: made as make wheel makes it, installed into a
# new virtual environment with pip and no package index, then imported there,
# its native module and the driver it loads from the environment, not from
# the build tree; a 16 MiB stream of the emulated chip's counter read through
# it; and the package's own suites run with that environment's Python. pytest
# and numpy come from Debian, through --system-site-packages.
#   check_wheel_in_venv.sh CMAKE WHEEL_SETTINGS MAKE_WHEEL_SCRIPT PYTHON PYTEST_FILE...
# The suites' settings come in the environment, FIFO_PYTHON_PACKAGE_DIR empty.
set -euo pipefail
cmake=$1 settings=$2 make_wheel=$3 python=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Nothing in the folder the scripts start in can be taken for the package.
cd "$work"
unset PYTHONPATH
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1

"$cmake" "-DSETTINGS=$settings" "-DOUT=$work/wheel" -P "$make_wheel" >"$work/wheel.log" 2>&1 ||
  { cat "$work/wheel.log"; echo "FAILED: the wheel was not made"; exit 1; }
wheels=("$work"/wheel/fifo_setup-*.whl)
[ ${#wheels[@]} -eq 1 ] && [ -f "${wheels[0]}" ] || { echo "FAILED: no one wheel made: ${wheels[*]}"; exit 1; }
echo "made ${wheels[0]##*/}"

"$python" -m venv --system-site-packages "$work/venv"
venv_python=$work/venv/bin/python
"$venv_python" -m pip install --no-index --no-cache-dir "${wheels[0]}" >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; echo "FAILED: pip could not install the wheel"; exit 1; }
tail -n 1 "$work/pip.log"

# Where the package, its module and the driver the module loaded come from,
# in a script started as the suites start theirs.
site=$("$venv_python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
loaded=$(PYTHONPATH=$FIFO_PYTHON_PACKAGE_DIR "$venv_python" -c '
import fifo_setup, fifo_setup._native
print(fifo_setup.__file__)
print(fifo_setup._native.__file__)
with open("/proc/self/maps") as maps:
    print(sorted({line.split()[-1] for line in maps if line.rstrip().endswith("/libfifo-setup-driver.so")}))
')
want="$site/fifo_setup/__init__.py
$(ls "$site"/fifo_setup/_native.*.so)
['$site/fifo_setup/lib/libfifo-setup-driver.so']"
[ "$loaded" = "$want" ] || { printf 'FAILED: fifo_setup came from:\n%s\nwanted:\n%s\n' "$loaded" "$want"; exit 1; }
echo "fifo_setup, its module and its driver come from $site"

streamed=$("$FIFO_EMULATE" --source counter --when-full stall -- "$venv_python" -c '
import fifo_setup
size = 16 << 20
data = bytearray(size)
view = memoryview(data)
with fifo_setup.Device() as device:
    device.configure(strict=True)
    device.purge_receive()
    got = 0
    while got < size:
        count = device.readinto(view[got:got + 65536], timeout=5)
        if count == 0:
            raise SystemExit("the stream stopped at byte %d" % got)
        got += count
# A running 8-bit counter: each byte one more than the last, mod 256.
counter = bytes((data[0] + i) % 256 for i in range(256)) * (size // 256)
print(got, "bytes,", "in order" if data == counter else "NOT in order")
')
[ "$streamed" = "16777216 bytes, in order" ] || { echo "FAILED: the 16 MiB stream: $streamed"; exit 1; }
echo "16 MiB streamed through the wheel's fifo_setup under fifo-emulate: $streamed"

"$venv_python" -m pytest -q -p no:cacheprovider "$@"
echo "the wheel works in a virtual environment"
