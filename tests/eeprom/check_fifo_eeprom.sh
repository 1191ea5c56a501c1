#!/bin/sh
# fifo-eeprom over a board whose EEPROM outlives each run, as a chip's does:
# the simulated driver, its EEPROM kept in a file, or the emulated chip, each
# run powered up from the image the run before it left (--eeprom-out). The
# same cases give the same statuses over both; over the emulated chip libftdi
# decodes what was written, and the board then streams.
# Usage: check_fifo_eeprom.sh sim SERIAL TOOL SIM_DIR
#        check_fifo_eeprom.sh emulator SERIAL TOOL EMULATE TRANSPORT CAPTURE IMAGE_CHECK
# SERIAL is the one the tools were built with. FIFO_TEST_LAUNCHER (wine)
# runs the Windows program, which finds the simulated FTD2XX.dll beside it.
set -u
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
board=$1 serial=$2 tool=$(absolute "$3")
if [ "$board" = sim ]; then
    export LD_LIBRARY_PATH=$(cd "$4" && pwd)
    label="simulated driver"
    # Each write fault as the driver reports it, and the read-back's.
    write_faults="FT_EEPROM_WRITE_FAILED FT_IO_ERROR FT_DEVICE_NOT_FOUND"
    read_back_fault="fail=FT_ReadEE@129:FT_IO_ERROR"
else
    emulate=$(absolute "$4") transport=$5 capture=$(absolute "$6") image_check=$(absolute "$7")
    label="emulated chip, $transport"
    write_faults="stall hang unplug"
    read_back_fault="request=0x90:stall@129"
fi
launcher=${FIFO_TEST_LAUNCHER:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

fail() {
    echo "FAIL ($label): $*"
    failures=$((failures + 1))
}

# run [--fault F] [--new fifo|uart|blank] [--serial S] -- ARGS: fifo-eeprom
# on the board as the last run left it, or on a new one with the image
# named; F is a write fault at a position (KIND@N) or, as given, the
# read-back's; S is the serial the board answers to.
run() {
    fault="" new="" shown=$serial
    while [ "$1" != -- ]; do
        case $1 in
        --fault) fault=$2 ;;
        --new) new=$2 ;;
        --serial) shown=$2 ;;
        esac
        shift 2
    done
    shift
    if [ -n "$new" ]; then
        rm -f chip.img
        image=$new
    fi
    rm -f report.json
    if [ "$board" = sim ]; then
        # The simulated driver keeps the file from the first write on.
        scenario="device=$shown;eeprom-file=$work/chip.img;eeprom=$image"
        case $fault in
        "") ;;
        fail=*) scenario="$scenario;$fault" ;;
        *) scenario="$scenario;fail=FT_WriteEE@${fault#*@}:${fault%@*}" ;;
        esac
        rm -f trace.txt
        FIFO_SIM_SCENARIO="$scenario" FIFO_SIM_TRACE="$work/trace.txt" \
            $launcher "$tool" "$@" >raw.txt 2>&1
        status=$?
    else
        case $fault in
        "" | request=*) ;;
        *) fault="request=0x91:$fault" ;;
        esac
        "$emulate" --transport "$transport" --serial "$shown" --eeprom "${new:-chip.img}" \
            --eeprom-out next.img --report report.json ${fault:+--fault "$fault"} -- \
            "$tool" "$@" >raw.txt 2>&1
        status=$?
        mv next.img chip.img 2>/dev/null || fail "the chip left no image: $(cat raw.txt)"
    fi
    # The Windows program's lines end in CR LF.
    tr -d '\r' <raw.txt >out.txt
}
expect_status() {
    [ "$status" = "$1" ] || fail "$2: status $status, not $1: $(cat out.txt)"
}
# Whether the last run wrote a word of the EEPROM.
wrote() {
    if [ "$board" = sim ]; then
        grep -q "FT_WriteEE" trace.txt
    else
        grep -q '"request": "0x91"' report.json
    fi
}
# The board streams 64 MiB of its counter with no break, powered up from
# the image the last run left.
streams() {
    [ "$board" = sim ] && return 0
    "$emulate" --transport "$transport" --eeprom chip.img --rate 20000000 --burst 64M -- \
        "$capture" --bytes 64M --check counter8 --quiet 2>capture.txt
    capture_status=$?
    [ "$capture_status" = 0 ] && grep -q "^fifo-capture: 67108864 bytes in .*; counter8: no break" capture.txt ||
        fail "$1 does not stream: status $capture_status: $(cat capture.txt)"
}
# libftdi decodes the image the last run left, channel A a FIFO, with its
# checksum good and, given the image before, every other field as it was.
decodes() {
    [ "$board" = sim ] && return 0
    "$image_check" ft232h chip.img "$@" >check.txt 2>&1 ||
        fail "libftdi on the image written: $(cat check.txt)"
}
rm_backups() { rm -f ./fifo-eeprom-*.bin; }

# The check's verdict and status for each image.
for case in "fifo 0 ready for synchronous FIFO mode" "uart 2 set for UART, not 245 FIFO" \
    "blank 3 the EEPROM is blank"; do
    set -- $case
    expected=$2
    run --new "$1" --
    shift 2
    expect_status "$expected" "check of a $image image"
    grep -q "^verdict: .*$*" out.txt || fail "check of a $image image: verdict: $(cat out.txt)"
done
# Blank, the chip shows no serial: it is found by its description, and said so.
grep -q "^no device has serial $serial; opened .* by its description \"Single RS232-HS\"" out.txt ||
    fail "a blank board is not said to be opened by its description: $(cat out.txt)"
run --new fifo --serial OTHER --
expect_status 1 "no device with the serial"
$launcher "$tool" --restore >out.txt 2>&1
status=$?
expect_status 64 "usage"

# A UART board: the capture's summary names the EEPROM. --set-fifo backs up
# the image as it was, writes channel A and the checksum alone and reads the
# result back; libftdi finds every other field unchanged, the next power-up
# streams, and a second run writes nothing.
run --new uart -- --dump before.bin
if [ "$board" = emulator ]; then
    "$emulate" --transport "$transport" --eeprom chip.img -- "$capture" --idle 2 --quiet 2>capture.txt
    grep -q "^fifo-capture: 0 bytes .*EEPROM makes channel A a UART.*fifo-eeprom --set-fifo" capture.txt ||
        fail "the capture of a UART board does not name the EEPROM: $(cat capture.txt)"
fi
rm_backups
run -- --set-fifo
expect_status 0 "set-fifo"
backup=$(ls fifo-eeprom-"$serial"-*.bin 2>/dev/null)
[ -n "$backup" ] && cmp -s before.bin "$backup" || fail "no backup of the image as it was: $(cat out.txt)"
grep -q "words 0x00 0x7f$" out.txt || fail "set-fifo wrote more than channel A and the checksum: $(cat out.txt)"
grep -q "replug" out.txt || fail "set-fifo does not tell to replug the board"
decodes before.bin
streams "the board set by set-fifo"
run --
expect_status 0 "check after set-fifo"
rm_backups
run -- --set-fifo
expect_status 0 "set-fifo on a board already set"
wrote && fail "set-fifo on a board already set wrote"
ls fifo-eeprom-*.bin >/dev/null 2>&1 && fail "set-fifo on a board already set made a backup"

# A write failing at each position in turn, with each kind of failure: a
# non-zero status, no success said, the words written and the backup named,
# and a backup that --restore writes back at the next power-up, even where
# the half-written image makes the chip show no serial.
for failure in $write_faults; do
    for position in 1 2; do
        name="write $position failing with $failure"
        words_written=$([ "$position" = 1 ] && echo none || echo 0x00)
        rm_backups
        run --new uart -- --dump before.bin
        run --fault "$failure@$position" -- --set-fifo
        [ "$status" != 0 ] || fail "$name: status 0"
        grep -q "now a 245 FIFO\|read back:" out.txt && fail "$name: success said: $(cat out.txt)"
        grep -q "words written before it: $words_written;" out.txt ||
            fail "$name: the words written are not named: $(cat out.txt)"
        backup=$(ls fifo-eeprom-"$serial"-*.bin 2>/dev/null)
        [ -n "$backup" ] || fail "$name: no backup"
        grep -q "is in $backup" out.txt || fail "$name: the message names no backup: $(cat out.txt)"
        run -- --restore "$backup"
        expect_status 0 "$name: restore"
        run -- --dump after.bin
        cmp -s before.bin after.bin || fail "$name: the restored image is not the one before"
    done
done

# The read-back failing is no success either.
run --new uart --fault "$read_back_fault" -- --set-fifo
expect_status 4 "read-back failing"
grep -q "now a 245 FIFO" out.txt && fail "read-back failing: success said"

# A blank EEPROM: refused, and written whole with --init, the serial the
# tool was built with in it; the board then opens by serial and streams.
run --new blank -- --set-fifo
expect_status 3 "set-fifo on a blank EEPROM"
wrote && fail "set-fifo on a blank EEPROM wrote"
run -- --set-fifo --init
expect_status 0 "init"
decodes
grep -q "serial \"$serial\"" check.txt 2>/dev/null || [ "$board" = sim ] ||
    fail "libftdi finds another serial in the image: $(cat check.txt)"
run --
expect_status 0 "check after init"
grep -q "^serial *$serial$" out.txt || fail "init did not write the serial: $(cat out.txt)"
grep -q "by its description" out.txt && fail "the board set by init still shows no serial"
streams "the board set by init"

# A backup that is no image is not written.
printf 'short' >bad.bin
run -- --restore bad.bin
expect_status 4 "restore of a file that is no image"
wrote && fail "restore of a file that is no image wrote"

if [ "$failures" = 0 ]; then
    echo "fifo-eeprom behaves ($label)"
fi
exit "$failures"
