#!/bin/sh
# libftdi's ftdi_eeprom reads the emulated chip's EEPROM as a real chip's:
# the image it dumps is the chip's own, byte for byte, and its decode shows
# the chip's ids, strings and channel type. A dumped image given back to
# the chip reads the same. A blank EEPROM is what libftdi calls one.
#   check_ftdi_eeprom_over_emulator.sh FIFO_EMULATE TRANSPORT
set -u
emulate=$1
transport=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL ($transport, $eeprom): $*"; failed=1; }
serial=EEPR0M01
# What ftdi_eeprom needs to read: the chip's ids and where the image goes.
cat >"$work/read.conf" <<CONF
vendor_id=0x0403
product_id=0x6014
filename="$work/dump.bin"
CONF

read_eeprom() {
    rm -f "$work/dump.bin" "$work/chip.bin"
    "$emulate" --transport "$transport" --serial $serial --eeprom "$1" --eeprom-out "$work/chip.bin" -- \
        ftdi_eeprom --verbose --read-eeprom --device "$2" "$work/read.conf" >"$work/out" 2>&1
    status=$?
    [ "$status" -eq 0 ] || fail "status $status: $(cat "$work/out")"
}

for eeprom in fifo uart; do
    case $eeprom in
    fifo) mode=FIFO ;;
    uart) mode=UART ;;
    esac
    read_eeprom $eeprom "s:0x0403:0x6014:$serial"
    if grep -Ei "malloc failed|error" "$work/out"; then
        fail "an error line"
    fi
    cmp -s "$work/dump.bin" "$work/chip.bin" || fail "the dumped image is not the chip's"
    for line in "EEPROM size: 256" "VID: +0x0403" "PID: +0x6014" "Manufacturer: FTDI" \
                "Product: +FT232H" "Serial: +$serial" "Attached EEPROM: 93x56" \
                "Channel A has Mode $mode"; do
        grep -Eqx "$line" "$work/out" || fail "no '$line' in: $(cat "$work/out")"
    done
    # The dump as the next board's EEPROM: the same image comes back.
    cp "$work/dump.bin" "$work/given.bin"
    read_eeprom "$work/given.bin" "s:0x0403:0x6014:$serial"
    cmp -s "$work/dump.bin" "$work/given.bin" || fail "a given image reads back otherwise"
done

# An erased EEPROM: libftdi sizes it -1, and ftdi_eeprom dumps nothing.
eeprom=blank
read_eeprom blank i:0x0403:0x6014
grep -qx "EEPROM size: -1" "$work/out" || fail "not read as blank: $(cat "$work/out")"
[ ! -e "$work/dump.bin" ] || fail "a blank EEPROM was dumped"
[ "$(od -An -v -tx1 "$work/chip.bin" | tr -s ' \n' '\n' | grep -cx ff)" -eq 256 ] ||
    fail "the chip's blank image is not 256 bytes of ff"

[ $failed -eq 0 ] || exit 1
echo "ftdi_eeprom over the emulated chip ($transport): the chip's image and fields"
