#!/bin/sh
# A board that an unplug takes off the bus comes back after its time, with
# the same serial on the same port and a new device number: a program that
# kept running sees its read fail, finds the board again with FT_OpenEx,
# sets it up and reads the counter anew, while libusb in that program hears
# of the board leaving and coming back; lsusb then finds the bus whole. One
# that does not come back leaves nothing of it on the bus.
#   check_replug_over_emulator.sh FIFO_EMULATE BOARD_BY_SERIAL TRANSPORT
set -u
emulate=$1
program=$2
transport=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($transport): $*"; exit 1; }

back() {
    grep -Eq "^replug: read failed with status 4 after [1-9][0-9]* bytes \(0 breaks\); FT_OpenEx gave 2 while it was away and opened it again after [0-9]+ ms, try [0-9]+; then 4194304 bytes, status 0, 0 breaks; libusb: 1 left, 1 arrived, address $1 -> $2$" "$work/out" ||
        fail "$3: $(cat "$work/out")"
}

"$emulate" --transport "$transport" --fault in:unplug@300 --replug-after 1500 --report "$work/r.json" \
    -- "$program" replug FTWMPJZD >"$work/out" 2>&1 || fail "--replug-after: $(cat "$work/out")"
back 2 3 "--replug-after"
python3 - "$work/r.json" <<'EOF' || fail "the report of the board that came back"
import json, sys
report = json.load(open(sys.argv[1]))
assert report["replugs"] == 1 and report["serial"] == "FTWMPJZD", report
assert report["delivered_to_host"] >= 4194304, report
EOF

# The fault's own form; the board, back, shows in the tree at its new
# number and nothing of it is left at the old one.
"$emulate" --transport "$transport" --chip ft2232h --serial FT2BBBBB --fault in:unplug@300 \
    --fault replug@200 -- sh -c "'$program' replug FT2BBBBBA && lsusb && lsusb -t" \
    >"$work/out" 2>&1 || fail "replug@MS: $(cat "$work/out")"
back 2 3 "replug@MS"
grep -qx "Bus 001 Device 003: ID 0403:6010 FTDI Dual RS232-HS" "$work/out" || fail "lsusb: $(cat "$work/out")"
grep -q "Device 002" "$work/out" && fail "lsusb still lists device 2: $(cat "$work/out")"
[ "$(grep -c "^    |__ Port 2: Dev 3, If [01], Class=.*, Driver=ftdi_sio, 480M$" "$work/out")" -eq 2 ] ||
    fail "lsusb -t: $(cat "$work/out")"
if grep -Ein "error|cannot|can't|couldn't|no such" "$work/out"; then
    fail "an error line"
fi

# One board of two goes and comes back; the other stays as it was.
"$emulate" --transport "$transport" --board serial=FT1AAAAA \
    --board serial=FT3CCCCC,fault=in:unplug@100,replug-after=300 \
    -- "$program" replug FT3CCCCC >"$work/out" 2>&1 || fail "--board: $(cat "$work/out")"
back 3 4 "--board replug-after="

# With no replug the board stays away: nothing of it is left on the bus.
"$emulate" --transport "$transport" --fault in:unplug@300 -- sh -c \
    "'$program' stream FTWMPJZD 268435456; lsusb; ls /sys/bus/usb/devices" >"$work/out" 2>&1
grep -qx "FTWMPJZD: [0-9]* bytes, status 4, 0 breaks" "$work/out" || fail "an unplug: $(cat "$work/out")"
grep -q "ID 0403:" "$work/out" && fail "lsusb lists the board unplugged: $(cat "$work/out")"
grep -q "^Bus 001 Device 001: ID 1d6b:0002 " "$work/out" || fail "lsusb: no root hub: $(cat "$work/out")"
grep -q "^1-2" "$work/out" && fail "/sys keeps the board unplugged: $(cat "$work/out")"

"$emulate" --replug-after 100 -- true 2>"$work/err"
[ $? -eq 64 ] && grep -q "needs an unplug fault" "$work/err" || fail "a replug with no unplug: $(cat "$work/err")"
"$emulate" --fault in:unplug --fault replug@soon -- true 2>"$work/err"
[ $? -eq 64 ] || fail "replug@soon is not a usage error"
echo "a board unplugged comes back ($transport): found again, set up and streamed"
