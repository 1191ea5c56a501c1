#!/bin/sh
# fifo-emulate as a user runs it: over the built fifo-setup, with a report,
# with requests the chip leaves unanswered, and with bad options.
set -u
emulate=$1
tool=$2
capture=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

for transport in socket inprocess; do
    "$emulate" --transport $transport --report "$work/r.json" -- "$tool" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq 0 ] || fail "$transport: status $status: $(cat "$work/err")"
    [ "$(wc -l <"$work/out")" -eq 8 ] || fail "$transport: not the eight lines: $(cat "$work/out")"
    for request in '"request": "0x0b", "value": "0x00ff"' '"request": "0x0b", "value": "0x40ff"' \
                   '"request": "0x09", "value": "0x0002"' '"request": "0x00", "value": "0x0002"' \
                   '"request": "0x0b", "value": "0x0000"'; do
        grep -q "$request" "$work/r.json" || fail "$transport: report lacks $request"
    done
    python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$work/r.json" ||
        fail "$transport: report is not JSON"
    rm -f "$work/r.json"

    for fault in request=0x00/0x0002:hang request=0x0b/0x0000:hang; do
        start=$(date +%s)
        timeout 30 "$emulate" --transport $transport --fault "$fault" -- "$tool" >"$work/out" 2>&1
        status=$?
        took=$(( $(date +%s) - start ))
        [ "$status" -eq 0 ] || fail "$transport, $fault: status $status"
        [ "$took" -lt 10 ] || fail "$transport, $fault: took $took s"
        [ "$(wc -l <"$work/out")" -eq 8 ] || fail "$transport, $fault: not the eight lines"
    done

    # The board's EEPROM: a UART channel streams nothing, the image a run
    # leaves is the next run's, and a loopback far side sends back what
    # the host wrote.
    "$emulate" --transport $transport --eeprom uart --eeprom-out "$work/uart.bin" -- \
        "$capture" -q --idle 1 --bytes 1M 2>"$work/err"
    grep -q "^fifo-capture: 0 bytes in" "$work/err" || fail "$transport: a UART channel streamed: $(cat "$work/err")"
    [ "$(stat -c %s "$work/uart.bin")" -eq 256 ] || fail "$transport: the EEPROM image is not 256 bytes"
    "$emulate" --transport $transport --eeprom-out "$work/fifo.bin" -- "$tool" >/dev/null ||
        fail "$transport: --eeprom-out"
    cmp -s "$work/uart.bin" "$work/fifo.bin" && fail "$transport: the UART and FIFO images are one"
    "$emulate" --transport $transport --eeprom "$work/uart.bin" --eeprom-out "$work/again.bin" -- \
        "$capture" -q --idle 1 --bytes 1M 2>"$work/err"
    grep -q "^fifo-capture: 0 bytes in" "$work/err" || fail "$transport: the UART image streamed"
    cmp -s "$work/uart.bin" "$work/again.bin" || fail "$transport: an image read back changed"
    "$emulate" --transport $transport --source loopback -- "$capture" -q --loopback 16M 2>"$work/err"
    [ $? -eq 0 ] && grep -q "loopback equal" "$work/err" || fail "$transport: loopback: $(cat "$work/err")"
    "$emulate" --transport $transport --eeprom blank -- "$tool" >"$work/out"
    [ $? -eq 1 ] || fail "$transport: a blank EEPROM's chip has a serial to open by"
done

# A chip inside a program that never opens it has nothing to report, and
# a run asked for a report does not pass without one.
"$emulate" --transport inprocess --report "$work/r.json" -- true 2>"$work/err"
[ $? -eq 71 ] || fail "a missing in-process report passed"
grep -q "before the chip inside it could report" "$work/err" || fail "$(cat "$work/err")"

# An output that cannot be written is refused before the program runs, so
# nothing it does (an EEPROM programmed, say) is lost with it.
for transport in socket inprocess; do
    for output in "--report $work/none/r.json" "--eeprom-out $work/none/e.bin" \
                  "--board chip=ft232h,eeprom-out=$work/none/e.bin"; do
        # shellcheck disable=SC2086
        "$emulate" --transport $transport $output -- touch "$work/ran" 2>"$work/err"
        status=$?
        [ $status -eq 64 ] || fail "$transport: $output: status $status"
        [ ! -e "$work/ran" ] || fail "$transport: $output: the program ran"
        [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "^fifo-emulate: $work/none/" "$work/err" ||
            fail "$transport: $output: $(cat "$work/err")"
    done
done

# The EEPROM part's size: its image is that many words, a 93C66's past the
# first 128 erased, and an image file of another size is refused.
for words in 64 128 256; do
    for content in blank fifo; do
        "$emulate" --eeprom-size $words --eeprom $content --eeprom-out "$work/part.bin" -- true ||
            fail "--eeprom-size $words --eeprom $content"
        [ "$(wc -c <"$work/part.bin")" -eq $((2 * words)) ] ||
            fail "--eeprom-size $words --eeprom $content: $(wc -c <"$work/part.bin") bytes"
    done
    [ $words = 64 ] || [ "$(od -An -tx1 -v -j 2 -N 2 "$work/part.bin" | tr -d ' ')" != ffff ] ||
        fail "--eeprom-size $words: the image is not laid"
    if [ $words = 256 ]; then
        [ "$(od -An -tx1 -v -j 256 "$work/part.bin" | tr -d ' \n' | tr -d f)" = "" ] ||
            fail "a 93C66's words past 128 are not erased"
    fi
    "$emulate" --eeprom-size $words --eeprom "$work/part.bin" --eeprom-out "$work/again.bin" -- true &&
        cmp -s "$work/part.bin" "$work/again.bin" || fail "--eeprom-size $words: a file of its size"
    "$emulate" --eeprom "$work/part.bin" -- true 2>/dev/null
    status=$?
    [ $words = 128 ] || [ $status -eq 64 ] || fail "a $words-word image taken by a 128-word part"
done
"$emulate" --eeprom-size 512 -- true 2>/dev/null
[ $? -eq 64 ] || fail "--eeprom-size 512 is not a usage error"
"$emulate" --transport pipe -- true 2>"$work/err"
[ $? -eq 64 ] || fail "a bad transport is not a usage error"

"$emulate" -- sh -c 'exit 3'
[ $? -eq 3 ] || fail "the program's status is not passed on"
printf abc >"$work/short.bin"
"$emulate" --eeprom "$work/short.bin" -- true 2>"$work/err"
[ $? -eq 64 ] || fail "an image of the wrong size is not a usage error"
grep -q "is 256 bytes" "$work/err" || fail "$(cat "$work/err")"
"$emulate" --rate fast -- true 2>"$work/err"
[ $? -eq 64 ] || fail "a bad rate is not a usage error"
grep -q "^fifo-emulate: --rate: 'fast' is not a valid value" "$work/err" || fail "$(cat "$work/err")"
"$emulate" --fault in:melt -- true 2>"$work/err"
[ $? -eq 64 ] || fail "a bad fault is not a usage error"
for fault in 'request=0x0b/0x-1:stall' 'request=0x0b/0x 1:stall' 'request=0x+b:stall' \
             'request=0x0b/0x12345:stall' 'request=0x:stall'; do
    "$emulate" --fault "$fault" -- true 2>"$work/err"
    [ $? -eq 64 ] || fail "'$fault' is not a usage error"
done

# A host that splits transfers into URBs of 16 KiB, as one without a
# scatter-gather list does.
"$emulate" --no-scatter-gather -- "$tool" >"$work/out" 2>&1
[ $? -eq 0 ] && [ "$(wc -l <"$work/out")" -eq 8 ] || fail "--no-scatter-gather: $(cat "$work/out")"

# A channel one program holds is refused to a second, as the kernel does.
"$emulate" -- sh -c "\"$capture\" -q --seconds 3 & sleep 1.5; \"$capture\" -q --seconds 1; echo second=\$?; wait \$!; echo first=\$?" >"$work/out" 2>"$work/err"
grep -q "^second=1$" "$work/out" || fail "a second program took a held channel: $(cat "$work/out" "$work/err")"
grep -q "^first=0$" "$work/out" || fail "the holder was disturbed: $(cat "$work/out" "$work/err")"

# Programs started at the same instant each get a working libusb.
FIFO_DRIVER_DIAGNOSTICS=1 "$emulate" --chip ft2232h -- sh -c \
    "for pair in 1 2 3 4 5 6 7 8 9 10 11 12; do \"$tool\" >/dev/null & \"$tool\" >/dev/null & wait; done" \
    2>"$work/err"
if grep -q "could not be initialised" "$work/err"; then
    fail "$(grep -c "could not be initialised" "$work/err") of 24 programs found no working libusb"
fi
echo "fifo-emulate behaves"
