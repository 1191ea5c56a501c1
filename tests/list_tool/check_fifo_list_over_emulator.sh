#!/bin/sh
# fifo-list over fifo-emulate's three boards (a UART, a ready FT2232H, a
# blank one): the lines and verdicts, and the same three as JSON that
# Python reads, with every key; then the step it names for the UART and the
# blank board, run as given, makes each ready; and a board another program
# streams from is held.
#   check_fifo_list_over_emulator.sh FIFO_EMULATE FIFO_LIST TRANSPORT BOARD_BY_SERIAL
set -u
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
emulate=$(absolute "$1")
list=$(absolute "$2")
transport=$3
reader=$(absolute "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($transport): $*"; exit 1; }

run() {
    "$emulate" --transport "$transport" --board chip=ft232h,serial=FT1AAAAA,eeprom=uart \
        --board chip=ft2232h,serial=FT2BBBBB --board chip=ft232h,eeprom=blank -- "$list" "$@" \
        >"$work/out" 2>"$work/err"
    status=$?
}

# Each channel's tty numbered in the order the boards came.
taken() { echo "held by ftdi_sio as /dev/ttyUSB$1, which the driver takes at open and gives back at close; may be opened"; }
run
[ "$status" -eq 0 ] || fail "status $status: $(cat "$work/err")"
[ ! -s "$work/err" ] || fail "standard error: $(cat "$work/err")"
cat >"$work/expected" <<END
FT1AAAAA: FT232H "FT232H" at 1-2; channel A UART; $(taken 0); not ready
FT2BBBBB: FT2232H "Dual RS232-HS" at 1-3, channels FT2BBBBBA and FT2BBBBBB; channel A 245 FIFO; $(taken 1); ready
(blank): FT232H "Single RS232-HS" at 1-4; channel A blank; $(taken 3); not ready
verdict: 3 boards, 1 ready
next for FT1AAAAA: make channel A a 245 FIFO: 'fifo-eeprom --serial FT1AAAAA --set-fifo', then replug the board
next for (blank) at 1-4: write a complete image: 'fifo-eeprom --set-fifo --init --size WORDS' (WORDS: 64 for a 93C46 EEPROM, 128 for a 93C56, 256 for a 93C66), then replug the board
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
assert [b["tty"] for b in boards] == ["/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB3"], boards
END
# The step fifo-list names for a board, run as given, makes it ready once
# the board is powered up again with what it wrote.
eeprom=$(dirname "$list")/fifo-eeprom
cd "$work" || exit 1
for board in chip=ft232h,serial=FT1AAAAA,eeprom=uart chip=ft232h,eeprom=blank; do
    "$emulate" --transport "$transport" --board "$board" -- "$list" >"$work/out" 2>&1
    # The emulated chip's EEPROM is a 93C56, of 128 words.
    step=$(sed -n "s/^next for .*: '\(fifo-eeprom [^']*\)'.*/\1/p" "$work/out" | sed 's/WORDS/128/')
    case $step in
    "fifo-eeprom "*) ;;
    *) fail "$board: no fifo-eeprom step in: $(cat "$work/out")" ;;
    esac
    # shellcheck disable=SC2086
    "$emulate" --transport "$transport" --board "$board,eeprom-out=$work/written.img" -- \
        "$eeprom" ${step#fifo-eeprom } >"$work/step" 2>&1 || fail "$board: '$step': $(cat "$work/step")"
    "$emulate" --transport "$transport" \
        --board "$(echo "$board" | sed 's/eeprom=[a-z]*/eeprom=written.img/')" -- "$list" >"$work/out" 2>&1
    status=$?
    [ "$status" -eq 0 ] && grep -q '^verdict: 1 board, 1 ready$' "$work/out" ||
        fail "$board: after '$step', status $status: $(cat "$work/out")"
done

# Over the socket, a board another program streams from is held by it, as
# sysfs shows with usbfs bound to its channel A: it will not open.
if [ "$transport" = socket ]; then
    cat >"$work/held.sh" <<END
#!/bin/sh
"$reader" stream FT2BBBBBA 4000000000 >/dev/null 2>&1 &
reader=\$!
# Until the reader has claimed it, or for ten seconds.
for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
    "$list" >"$work/out" 2>&1
    grep -q 'FT2BBBBB.*held by another program' "$work/out" && break
    sleep 0.5
done
readlink "\$UMOCKDEV_DIR/sys/bus/usb/devices/1-3:1.0/driver" >"$work/link"
kill \$reader
END
    chmod +x "$work/held.sh"
    timeout 30 "$emulate" --board chip=ft232h,serial=FT1AAAAA \
        --board chip=ft2232h,serial=FT2BBBBB,rate=1000000 -- "$work/held.sh"
    grep -q "^FT2BBBBB: .*; channel A unknown; held by another program; may be opened; not ready$" \
        "$work/out" && grep -q '^next for FT2BBBBB: close the program that holds it$' "$work/out" ||
        fail "a board another program streams from: $(cat "$work/out")"
    grep -q '/bus/usb/drivers/usbfs$' "$work/link" ||
        fail "the driver of a channel another program streams from: $(cat "$work/link")"
fi

echo "fifo-list over three emulated boards ($transport): lines, verdicts, JSON and each step followed"
