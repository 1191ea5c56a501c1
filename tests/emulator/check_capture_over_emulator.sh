#!/bin/sh
# fifo-capture over the emulated chip on libftdi1 and libusb: a 64 MiB
# burst from the chip's counter taken whole, a source that overruns the
# chip's FIFO, whose every break the capture must find, and a chip that is
# unplugged under it, without --reconnect and with it; a board that cannot
# stream and a blank one; a board of several picked by its serial, and two
# streamed at once; over the transport named, the socket by default.
set -u
emulate=$1
capture=$2
transport=${3:-socket}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
burst=67108864

"$emulate" --transport "$transport" --rate 20000000 --burst 64M -- \
    "$capture" --bytes 64M --check counter8 --quiet "$work/data" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "whole burst: status $status: $(cat "$work/err")"
grep -q "^fifo-capture: $burst bytes in .*; counter8: no break" "$work/err" || fail "$(cat "$work/err")"
[ "$(stat -c %s "$work/data")" -eq $burst ] || fail "the file does not hold the burst"
rm -f "$work/data"

"$emulate" --transport "$transport" --rate 100000000 --when-full drop --burst $burst --report "$work/r.json" -- \
    "$capture" --idle 1 --check counter8 --quiet 2>"$work/err"
status=$?
[ "$status" -eq 2 ] || fail "overrun: status $status, not the status of a break: $(cat "$work/err")"
found=$(sed -n 's/.*counter8: \([0-9]*\) breaks\{0,1\},.*/\1/p' "$work/err")
made=$(sed -n 's/.*"breaks_delivered_since_receive_purge_seen_by_counter8": \([0-9]*\).*/\1/p' "$work/r.json")
[ -n "$found" ] && [ -n "$made" ] || fail "no counts: $(cat "$work/err")"
[ "$made" -gt 0 ] || fail "the source never overran the FIFO"
[ "$found" -ge "$made" ] || fail "the capture found $found breaks of the $made the emulator made"
# The chip unplugged under the capture: a failed read, and the run still ends.
"$emulate" --transport "$transport" --fault in:unplug@40 -- "$capture" --bytes 64M --quiet 2>"$work/err"
status=$?
[ "$status" -eq 3 ] || fail "unplugged: status $status: $(cat "$work/err")"
grep -q "the driver's read failed" "$work/err" || fail "unplugged: $(cat "$work/err")"

# Unplugged and back: with --reconnect the capture waits for the board,
# sets it up again and fills the same file, every byte delivered before the
# unplug first, then the stream anew; one line in the events file.
"$emulate" --transport "$transport" --fault in:unplug@300 --replug-after 1500 -- \
    "$capture" --reconnect --bytes 256M --check counter8 --events "$work/events" --quiet \
    "$work/data" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "reconnect: status $status: $(cat "$work/err")"
grep -q "^fifo-capture: 268435456 bytes in .*; counter8: no break; 1 reconnect, [0-9.]* s away$" \
    "$work/err" || fail "reconnect: $(cat "$work/err")"
why=$(python3 - "$work/data" "$work/events" 2>&1 <<'EOF'
import json, sys
data = open(sys.argv[1], "rb").read()
lines = open(sys.argv[2]).read().splitlines()
def check(holds, what):
    if not holds:
        sys.exit(what)
check(len(data) == 256 << 20, "the file holds %d bytes" % len(data))
check(len(lines) == 1, "the events are not one line: %r" % lines)
event = json.loads(lines[0])
check(set(event) == {"reconnect", "time", "elapsed_s", "bytes", "away_s"}, "the event: %r" % event)
before = event["bytes"]
check(event["reconnect"] == 1 and 0 < before < len(data), "the event's count or bytes: %r" % event)
check(1.0 <= event["away_s"] < 10.0, "away_s, of a board away for 1.5 s: %r" % event)
# Each part a running counter from its own first byte: the offset of its
# first byte that breaks the run, or -1.
def first_break(part):
    run = (bytes((part[0] + i) & 0xFF for i in range(256)) * (len(part) // 256 + 1))[:len(part)]
    for chunk in range(0, len(part), 1 << 16):
        if part[chunk:chunk + (1 << 16)] != run[chunk:chunk + (1 << 16)]:
            return next(i for i in range(chunk, len(part)) if part[i] != run[i])
    return -1
for name, start, end in (("what came before the unplug", 0, before),
                         ("the stream after the reconnect", before, len(data))):
    at = first_break(data[start:end])
    check(at < 0, "%s breaks %d bytes in, at %s; the %d bytes before the reconnect end %s, "
          "the rest begin %s" % (name, at, data[start + max(at - 8, 0):start + at + 8].hex(),
                                 before, data[max(before - 8, 0):before].hex(),
                                 data[before:before + 8].hex()))
EOF
) || fail "reconnect: $why"
rm -f "$work/data"

# A board whose EEPROM makes channel A a UART: the capture, writing to a
# pipe, says so on standard error within 2 s, and ends with the status of
# a capture that received nothing.
rm -f "$work/status"
"$emulate" --transport "$transport" --eeprom uart -- sh -c \
    '{ "$0" --bytes 64M --seconds 3; echo $? >"$1"; } | cat >/dev/null' "$capture" "$work/status" \
    2>"$work/err" &
sleep 2
grep -q "^fifo-capture: no data yet; the EEPROM makes channel A a UART" "$work/err" ||
    fail "UART: not told within 2 s: $(cat "$work/err")"
wait
[ "$(cat "$work/status")" = 5 ] || fail "UART: status $(cat "$work/status"): $(cat "$work/err")"
grep -q "^fifo-capture: 0 bytes in .*; nothing received, time limit reached; the EEPROM makes channel A a UART" \
    "$work/err" || fail "UART: $(cat "$work/err")"

# A blank board: the failed open names the blank chip and its fix.
"$emulate" --transport "$transport" --eeprom blank -- "$capture" --bytes 1M --quiet 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || fail "blank: status $status: $(cat "$work/err")"
grep -q "^fifo-capture: an FT232H with a blank EEPROM is plugged in .*'fifo-eeprom --set-fifo --init --size WORDS'" \
    "$work/err" || fail "blank: $(cat "$work/err")"

# A bench of three boards: --serial picks the dual-channel one by its own
# serial; with the built-in one, none opens and the blank board is named.
bench="--board chip=ft232h,serial=FT1AAAAA,eeprom=uart --board chip=ft2232h,serial=FT2BBBBB --board chip=ft232h,eeprom=blank"
"$emulate" --transport "$transport" $bench -- \
    "$capture" --serial FT2BBBBB --bytes 64M --check counter8 --quiet 2>"$work/err"
status=$?
[ "$status" -eq 0 ] && grep -q "^fifo-capture: $burst bytes in .*; counter8: no break$" "$work/err" ||
    fail "bench --serial FT2BBBBB: status $status: $(cat "$work/err")"
"$emulate" --transport "$transport" $bench -- "$capture" --bytes 1M --quiet 2>"$work/err"
status=$?
[ "$status" -eq 1 ] && grep -q "^fifo-capture: an FT232H with a blank EEPROM is plugged in" "$work/err" ||
    fail "bench, the built-in serial: status $status: $(cat "$work/err")"
if [ "$transport" = socket ]; then
    # Two programs at once, each streaming its own board.
    "$emulate" --board serial=FT1AAAAA --board chip=ft2232h,serial=FT2BBBBB -- sh -c \
        '"$0" -s FT1AAAAA --bytes 64M -c counter8 -q 2>"$1.a" & a=$!
         "$0" -s FT2BBBBB --bytes 64M -c counter8 -q 2>"$1.b" & b=$!
         wait $a; echo "a=$?" >"$1"; wait $b; echo "b=$?" >>"$1"' "$capture" "$work/two"
    [ "$(cat "$work/two")" = "$(printf 'a=0\nb=0')" ] &&
        grep -q "^fifo-capture: $burst bytes in .*; counter8: no break$" "$work/two.a" &&
        grep -q "^fifo-capture: $burst bytes in .*; counter8: no break$" "$work/two.b" ||
        fail "two boards at once: $(cat "$work/two" "$work/two.a" "$work/two.b")"
fi

echo "capture over the emulated chip ($transport): whole burst, and $found of $made breaks found; reconnected"
