#!/bin/sh
# lsusb -v and lsusb -v -t read every descriptor, string and status of the
# emulated chip and of its root hub, as of a real bus, with not one error.
#   check_lsusb_verbose_over_emulator.sh FIFO_EMULATE TRANSPORT
set -u
emulate=$1
transport=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL ($transport, $chip): $*"; failed=1; }

for chip in ft232h ft2232h; do
    case $chip in
    ft232h) product=FT232H interfaces=1 ;;
    ft2232h) product="Dual RS232-HS" interfaces=2 ;;
    esac
    for options in -v "-v -t"; do
        # shellcheck disable=SC2086
        "$emulate" --transport "$transport" --chip $chip --serial VERB0SE1 -- lsusb $options \
            >"$work/out" 2>"$work/err"
        status=$?
        [ "$status" -eq 0 ] || fail "lsusb $options: status $status"
        [ ! -s "$work/err" ] || fail "lsusb $options: errors: $(cat "$work/err")"
        grep -Ein "error|cannot|can't|couldn't|no such" "$work/out" && fail "lsusb $options: an error line"
    done
    "$emulate" --transport "$transport" --chip $chip --serial VERB0SE1 -- lsusb -v -d 0403: \
        >"$work/out" 2>"$work/err"
    [ ! -s "$work/err" ] || fail "lsusb -v -d 0403: errors: $(cat "$work/err")"
    for line in "iManufacturer +1 FTDI" "iProduct +2 $product" "iSerial +3 VERB0SE1" \
                "Device Status: +0x0000"; do
        grep -Eq "^ *$line\$" "$work/out" || fail "lsusb -v: no '$line'"
    done
    [ "$(grep -Ec "^ *iInterface +2 $product\$" "$work/out")" -eq $interfaces ] ||
        fail "lsusb -v: not $interfaces interface strings"
    # The root hub: its hub descriptor, the chip's port and an empty one,
    # and its own status.
    "$emulate" --transport "$transport" --chip $chip -- lsusb -v -s 001:001 \
        >"$work/out" 2>"$work/err"
    [ ! -s "$work/err" ] || fail "lsusb -v -s 001:001: errors: $(cat "$work/err")"
    for line in "bDescriptorType +41" "nNbrPorts +16" "Port 1: 0000.0100 power" \
                "Port 2: 0000.0503 highspeed power enable connect" "Port 16: 0000.0100 power" \
                "Device Status: +0x0001" "Self Powered"; do
        grep -Eq "^ *$line\$" "$work/out" || fail "lsusb -v of the root hub: no '$line'"
    done
done
[ $failed -eq 0 ] || exit 1
echo "lsusb -v over the emulated chip ($transport): every descriptor, string and status"
