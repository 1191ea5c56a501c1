#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that
# are missing: as root directly, else through sudo where the user may use it.
set -euo pipefail

packages=(cmake ninja-build g++ make pkg-config libftdi1-dev libusb-1.0-0-dev libgtest-dev libgmock-dev
          clang clang-format umockdev libumockdev-dev strace lintian dpkg-dev python3 "$@")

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
    # sudo may ask for a password on a terminal; with none, only a sudo that
    # needs no password can help.
    if [ -t 0 ]; then
        sudo -v || ask_root
    else
        sudo -n -v 2>/dev/null || ask_root
    fi
    as_root=(sudo)
fi
echo "installing: ${missing[*]}" >&2
"${as_root[@]}" apt-get update -qq >&2
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
