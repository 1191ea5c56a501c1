#!/usr/bin/env bash
# Installs the Debian packages a make command needs, only those that are
# missing: as root directly, else through sudo where the user may use it.
#   install-deps.sh [--for demo|make|test|windows|package|wheel|bench] [PACKAGE...]
# Without --for, the packages of `make`. A user who can do neither gets one
# message naming every package the command needs that is missing. As root,
# apt and dpkg speak to a log file; the terminal gets one line a stage, and
# the log's end when a stage fails.
set -euo pipefail

# The tools alone, over the simulated driver: what `make demo` builds.
demo=(cmake ninja-build g++ make pkg-config libftdi1-dev libusb-1.0-0-dev)
# `make` builds the tests too: GoogleTest, umockdev for the emulated chip,
# usbutils' lsusb that looks at it, and the Python package.
make=("${demo[@]}" libgtest-dev libgmock-dev umockdev libumockdev-dev usbutils python3-dev pybind11-dev)
windows=("${make[@]}" g++-mingw-w64-x86-64 wine64)
# CPack's Debian generator runs `file` on every installed file and
# dpkg-shlibdeps on the binaries.
package=("${make[@]}" dpkg-dev file)
# `make wheel` packs the Python package with Debian's wheel module.
wheel=("${make[@]}" python3-wheel)
# `make test`: every build and check, the Windows suite and the package's,
# the wheel installed into a virtual environment (venv, with the pip it
# installs there), and the programs nobody here wrote that are run against
# the emulated chip (pyusb, libftdi's Python binding and its EEPROM tool).
test=("${windows[@]}" clang clang-format strace lintian dpkg-dev file python3 python3-pytest python3-numpy
    python3-wheel python3-venv python3-usb python3-ftdi1 ftdi-eeprom)
# `make bench` compares the Python package with libftdi's own binding.
bench=("${make[@]}" python3-numpy python3-ftdi1)

set_name=make
if [ "${1:-}" = "--for" ]; then
    set_name=${2:?"--for needs demo, make, test, windows, package, wheel or bench"}
    shift 2
fi
case "$set_name" in
demo) packages=("${demo[@]}") ;;
make) packages=("${make[@]}") ;;
bench) packages=("${bench[@]}") ;;
windows) packages=("${windows[@]}") ;;
package) packages=("${package[@]}") ;;
wheel) packages=("${wheel[@]}") ;;
test) packages=("${test[@]}") ;;
*) echo "install-deps.sh: no package set '$set_name'" >&2; exit 2 ;;
esac
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

ask_root() {
    cat >&2 <<MESSAGE
fifo-setup needs these Debian packages, which are not installed: ${missing[*]}
Install them as root, then run this again:
    apt-get update && apt-get install --no-install-recommends ${missing[*]}
MESSAGE
    exit 1
}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || ask_root
    # A sudo that needs no password (a cloud image's locked-password user)
    # is used as it is; one that does asks once, on a terminal only, and
    # the later calls ride on that.
    if ! sudo -n true 2>/dev/null; then
        [ -t 0 ] || ask_root
        sudo -v || ask_root
    fi
    as_root=(sudo)
fi

log=${FIFO_SETUP_INSTALL_LOG:-build/install-deps.log}
mkdir -p "$(dirname "$log")"
: >"$log"
stage() {
    local what=$1
    shift
    echo "install-deps: $what" >&2
    if ! "$@" >>"$log" 2>&1; then
        echo "install-deps: failed while $what; the end of $log:" >&2
        tail -n 20 "$log" >&2
        exit 1
    fi
}
stage "updating the package lists" "${as_root[@]}" apt-get update
stage "installing ${missing[*]}" "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
echo "install-deps: done (the whole output is in $log)" >&2
