#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that
# are missing, with sudo when not run as root.
set -euo pipefail

packages=(cmake ninja-build g++ make pkg-config libftdi1-dev libusb-1.0-0-dev libgtest-dev libgmock-dev clang-format umockdev libumockdev-dev strace "$@")

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq >&2
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
