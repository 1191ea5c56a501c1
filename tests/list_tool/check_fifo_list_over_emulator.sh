#!/bin/sh
# fifo-list over fifo-emulate's three boards (a UART, a ready FT2232H, a
# blank one): the lines and verdicts, and the same three as JSON that
# Python reads, with every key.
#   check_fifo_list_over_emulator.sh FIFO_EMULATE FIFO_LIST TRANSPORT
set -u
emulate=$1
list=$2
transport=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($transport): $*"; exit 1; }

run() {
    "$emulate" --transport "$transport" --board chip=ft232h,serial=FT1AAAAA,eeprom=uart \
        --board chip=ft2232h,serial=FT2BBBBB --board chip=ft232h,eeprom=blank -- "$list" "$@" \
        >"$work/out" 2>"$work/err"
    status=$?
}

taken="held by ftdi_sio, which the driver takes at open and gives back at close; may be opened"
run
[ "$status" -eq 0 ] || fail "status $status: $(cat "$work/err")"
[ ! -s "$work/err" ] || fail "standard error: $(cat "$work/err")"
cat >"$work/expected" <<END
FT1AAAAA: FT232H "FT232H" at 1-2; channel A UART; $taken; not ready
FT2BBBBB: FT2232H "Dual RS232-HS" at 1-3, channels FT2BBBBBA and FT2BBBBBB; channel A 245 FIFO; $taken; ready
(blank): FT232H "Single RS232-HS" at 1-4; channel A blank; $taken; not ready
verdict: 3 boards, 1 ready
next for FT1AAAAA: make channel A a 245 FIFO: 'fifo-eeprom --serial FT1AAAAA --set-fifo', then replug the board
next for (blank) at 1-4: write a complete image: 'fifo-eeprom --set-fifo --init', then replug the board
END
cmp -s "$work/out" "$work/expected" || fail "the lines: $(diff "$work/expected" "$work/out")"

run --json
[ "$status" -eq 0 ] || fail "--json: status $status: $(cat "$work/err")"
/usr/bin/python3 - "$work/out" <<'END' || fail "--json: $(cat "$work/out")"
import json, sys
boards = json.load(open(sys.argv[1]))
keys = {"serial", "chip", "description", "channels", "location", "mode", "holder", "tty",
        "access", "ready", "next"}
assert all(set(board) == keys for board in boards), boards
assert [(b["serial"], b["chip"], b["mode"], b["ready"]) for b in boards] == [
    ("FT1AAAAA", "FT232H", "UART", False), ("FT2BBBBB", "FT2232H", "245 FIFO", True),
    ("", "FT232H", "blank", False)], boards
assert boards[1]["channels"] == ["FT2BBBBBA", "FT2BBBBBB"], boards
END
echo "fifo-list over three emulated boards ($transport): lines, verdicts and JSON"
