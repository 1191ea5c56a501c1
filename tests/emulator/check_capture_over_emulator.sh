#!/bin/sh
# fifo-capture over the emulated chip on libftdi1 and libusb: a 64 MiB
# burst from the chip's counter taken whole, a source that overruns the
# chip's FIFO, whose every break the capture must find, and a chip that is
# unplugged under it; over the transport named, the socket by default.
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

echo "capture over the emulated chip ($transport): whole burst, and $found of $made breaks found"
