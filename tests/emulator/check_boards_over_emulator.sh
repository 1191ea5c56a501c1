#!/bin/sh
# Several boards on one emulated bus, each with its own chip, serial,
# EEPROM, device number, node and port: usbutils' lsusb lists them all with
# no error line, a program opens the second by its serial and streams from
# it, and over the socket two programs stream their own board at once.
#   check_boards_over_emulator.sh FIFO_EMULATE BOARD_BY_SERIAL TRANSPORT
set -u
emulate=$1
program=$2
transport=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($transport): $*"; exit 1; }

three="--board chip=ft232h,serial=FT1AAAAA,eeprom=uart --board chip=ft2232h,serial=FT2BBBBB
    --board chip=ft232h,eeprom=blank"

lsusb_clean() {
    # shellcheck disable=SC2086
    "$emulate" --transport "$transport" $three -- lsusb "$@" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq 0 ] || fail "lsusb $*: status $status: $(cat "$work/err")"
    [ ! -s "$work/err" ] || fail "lsusb $*: $(cat "$work/err")"
    if grep -Ein "error|cannot|can't|couldn't|no such" "$work/out"; then
        fail "lsusb $*: an error line"
    fi
}

lsusb_clean
[ "$(grep -c ' ID 0403:' "$work/out")" -eq 3 ] || fail "lsusb: not three FTDI devices: $(cat "$work/out")"
for line in "Bus 001 Device 002: ID 0403:6014 FTDI FT232H" \
    "Bus 001 Device 003: ID 0403:6010 FTDI Dual RS232-HS" \
    "Bus 001 Device 004: ID 0403:6014 FTDI Single RS232-HS"; do
    grep -qx "$line" "$work/out" || fail "lsusb: no '$line': $(cat "$work/out")"
done
grep -q "^Bus 001 Device 001: ID 1d6b:0002 " "$work/out" || fail "lsusb: no root hub"

lsusb_clean -t
for port in 2 3 4; do
    grep -q "^    |__ Port $port: Dev $port, If 0, Class=.*, Driver=ftdi_sio, 480M$" "$work/out" ||
        fail "lsusb -t: nothing on port $port: $(cat "$work/out")"
done
[ "$(grep -c "Port 3: Dev 3, If" "$work/out")" -eq 2 ] || fail "lsusb -t: the FT2232H's two channels"

# Every descriptor of every board, and the root hub's ports, read over the
# control endpoint: each board's own serial, and three ports connected.
lsusb_clean -v
[ "$(grep -Ec "^  iSerial +3 (FT1AAAAA|FT2BBBBB)$" "$work/out")" -eq 2 ] ||
    fail "lsusb -v: the two programmed boards' serials: $(grep iSerial "$work/out")"
grep -Eq "^  iSerial +0 *$" "$work/out" || fail "lsusb -v: the blank board shows a serial"
[ "$(grep -c "^   Port [0-9]*: 0000.0503 highspeed power enable connect$" "$work/out")" -eq 3 ] ||
    fail "lsusb -v: not three ports connected: $(grep '^   Port' "$work/out")"

# The second board of two, picked by its serial, streams; the first, which
# answers to another serial, is not the one opened.
"$emulate" --transport "$transport" --board serial=FT1AAAAA --board chip=ft2232h,serial=FT2BBBBB \
    -- "$program" stream FT2BBBBBA 16777216 >"$work/out" 2>&1 ||
    fail "the second board by its serial: $(cat "$work/out")"
grep -qx "FT2BBBBBA: 16777216 bytes, status 0, 0 breaks" "$work/out" || fail "$(cat "$work/out")"

# Each board's report, in the order given; the first board never opened.
"$emulate" --transport "$transport" --report "$work/report.json" --board serial=FT1AAAAA \
    --board serial=FT3CCCCC -- "$program" stream FT3CCCCC 1048576 >"$work/out" 2>&1 ||
    fail "the report's run: $(cat "$work/out")"
python3 - "$work/report.json" "$transport" <<'EOF' || fail "the report of two boards"
import json, sys
boards = json.load(open(sys.argv[1]))
assert isinstance(boards, list) and len(boards) == 2, boards
second = boards[1]
assert second["serial"] == "FT3CCCCC" and second["delivered_to_host"] >= 1048576, second
if sys.argv[2] == "inprocess":
    assert boards[0] is None, boards[0]  # no process opened it, so no chip inside one reported
else:
    assert boards[0]["serial"] == "FT1AAAAA" and boards[0]["delivered_to_host"] == 0, boards[0]
EOF

# Each board's EEPROM written out to its own file, and read back in as a
# board's image: the serial it holds is the one the chip shows.
"$emulate" --transport "$transport" --board serial=FT1AAAAA,eeprom-out="$work/a.bin" \
    --board serial=FT2BBBBB,eeprom-out="$work/b.bin" -- sh -c "
        '$program' stream FT1AAAAA 65536 && '$program' stream FT2BBBBB 65536" >"$work/out" 2>&1 ||
    fail "eeprom-out= of two boards: $(cat "$work/out")"
[ "$(stat -c %s "$work/a.bin")" -eq 256 ] && [ "$(stat -c %s "$work/b.bin")" -eq 256 ] ||
    fail "eeprom-out=: not two images of 256 bytes"
cmp -s "$work/a.bin" "$work/b.bin" && fail "eeprom-out=: the two boards' images are one"
"$emulate" --transport "$transport" --board serial=FT9ZZZZZ --board eeprom="$work/b.bin" \
    -- lsusb -v >"$work/out" 2>&1 || fail "eeprom=FILE: $(cat "$work/out")"
grep -Eq "^  iSerial +3 FT2BBBBB$" "$work/out" || fail "eeprom=FILE: $(grep iSerial "$work/out")"

# The one-board options and --board do not mix.
"$emulate" --serial FT1AAAAA --board chip=ft232h -- true 2>"$work/err"
[ $? -eq 64 ] && grep -q "serial=VALUE" "$work/err" || fail "--serial with --board: $(cat "$work/err")"
"$emulate" --board chip=ft232h,colour=red -- true 2>"$work/err"
[ $? -eq 64 ] && grep -q "'colour=red'" "$work/err" || fail "an unknown key: $(cat "$work/err")"

if [ "$transport" = socket ]; then
    # Two programs started together, one board each, over one bus.
    "$emulate" --board serial=FT1AAAAA --board chip=ft2232h,serial=FT2BBBBB -- sh -c "
        '$program' stream FT1AAAAA 67108864 >'$work/one' 2>&1 & one=\$!
        '$program' stream FT2BBBBBA 67108864 >'$work/two' 2>&1 & two=\$!
        wait \$one; a=\$?; wait \$two; b=\$?; [ \$a -eq 0 ] && [ \$b -eq 0 ]" ||
        fail "two programs at once: $(cat "$work/one" "$work/two")"
    grep -qx "FT1AAAAA: 67108864 bytes, status 0, 0 breaks" "$work/one" || fail "$(cat "$work/one")"
    grep -qx "FT2BBBBBA: 67108864 bytes, status 0, 0 breaks" "$work/two" || fail "$(cat "$work/two")"
fi
echo "boards on one emulated bus ($transport): listed, picked by serial, streamed"
