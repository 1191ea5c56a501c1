#!/bin/sh
# usbutils' lsusb and lsusb -t find the emulated chip as they find a real
# one, from the /sys tree alone: the device with its strings, the root hub
# and an interface line for each channel, and not one error.
#   check_lsusb_over_emulator.sh FIFO_EMULATE TRANSPORT
set -u
emulate=$1
transport=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($transport): $*"; exit 1; }
serial=EMUL8TOR

run() {
    "$emulate" --transport "$transport" --chip "$chip" --serial $serial -- lsusb "$@" \
        >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq 0 ] || fail "lsusb $*: status $status: $(cat "$work/err")"
    [ ! -s "$work/err" ] || fail "lsusb $*, $chip: $(cat "$work/err")"
    if grep -Ein "error|cannot|can't|couldn't|no such" "$work/out"; then
        fail "lsusb $*, $chip: an error line"
    fi
}

for chip in ft232h ft2232h; do
    case $chip in
    ft232h) id=0403:6014 product=FT232H interfaces=1 ;;
    ft2232h) id=0403:6010 product="Dual RS232-HS" interfaces=2 ;;
    esac
    run
    grep -qx "Bus 001 Device 002: ID $id FTDI $product" "$work/out" ||
        fail "lsusb, $chip: no chip with its strings: $(cat "$work/out")"
    grep -q "^Bus 001 Device 001: ID 1d6b:0002 .*xHCI Host Controller$" "$work/out" ||
        fail "lsusb, $chip: no root hub: $(cat "$work/out")"

    run -t
    grep -qx "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/16p, 480M" "$work/out" ||
        fail "lsusb -t, $chip: no root hub: $(cat "$work/out")"
    [ "$(grep -c "^    |__ Port 2: Dev 2, If [0-9], Class=.*, Driver=ftdi_sio, 480M$" "$work/out")" \
        -eq $interfaces ] || fail "lsusb -t, $chip: not $interfaces interfaces: $(cat "$work/out")"

    # The tree through the names lsusb looks up by: bus and device number.
    run -s 1:2
    grep -qx "Bus 001 Device 002: ID $id FTDI $product" "$work/out" ||
        fail "lsusb -s 1:2, $chip: $(cat "$work/out")"
done
echo "lsusb over the emulated chip ($transport): device, tree and strings"
