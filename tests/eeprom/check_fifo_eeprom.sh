#!/bin/sh
# fifo-eeprom over the simulated driver, whose EEPROM is kept in a file so
# that it outlives each run as a chip's does. Usage: check_fifo_eeprom.sh
# TOOL SIM_DIR; FIFO_TEST_LAUNCHER (wine) runs the Windows program, which
# finds the simulated FTD2XX.dll beside it.
set -u
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
export LD_LIBRARY_PATH=$(cd "$2" && pwd)
launcher=${FIFO_TEST_LAUNCHER:-}
serial=${FIFO_TEST_DEVICE_SERIAL:?the serial the build opens}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

run_args() {
    scenario=$1
    shift
    FIFO_SIM_SCENARIO="device=$serial;eeprom-file=$work/chip.img;$scenario" \
        FIFO_SIM_TRACE="$work/trace.txt" $launcher "$tool" "$@" >raw.txt 2>&1
    status=$?
    # The Windows program's lines end in CR LF.
    tr -d '\r' <raw.txt >out.txt
}
expect_status() {
    [ "$status" = "$1" ] || fail "$2: status $status, not $1: $(cat out.txt)"
}
fresh() {
    rm -f chip.img ./*.bin
}

# The check's verdict and status for each image.
for case in "fifo 0 ready for synchronous FIFO mode" "uart 2 set for UART, not 245 FIFO" \
    "blank 3 the EEPROM is blank"; do
    set -- $case
    image=$1 expected=$2
    shift 2
    fresh
    run_args "eeprom=$image"
    expect_status "$expected" "check of a $image image"
    grep -q "^verdict: .*$*" out.txt || fail "check of a $image image: verdict: $(cat out.txt)"
done
FIFO_SIM_SCENARIO="device=OTHER" $launcher "$tool" >out.txt 2>&1
status=$?
expect_status 1 "no device"
$launcher "$tool" --restore >out.txt 2>&1
status=$?
expect_status 64 "usage"

# --set-fifo on a UART board: a backup of the image as it was, channel A and
# the checksum alone written, the result read back; a second run writes
# nothing.
fresh
run_args "eeprom=uart" --dump before.bin
run_args "eeprom=uart" --set-fifo --backup saved.bin
expect_status 0 "set-fifo"
cmp -s before.bin saved.bin || fail "the backup is not the image as it was"
grep -q "words 0x00 0x7f$" out.txt || fail "set-fifo wrote more than channel A and the checksum: $(cat out.txt)"
grep -q "replug" out.txt || fail "set-fifo does not tell to replug the board"
run_args ""
expect_status 0 "check after set-fifo"
run_args "" --set-fifo
expect_status 0 "set-fifo on a board already set"
grep -q "FT_WriteEE" trace.txt && fail "set-fifo on a board already set wrote: $(grep FT_WriteEE trace.txt)"
ls "fifo-eeprom-$serial-"*.bin >/dev/null 2>&1 && fail "set-fifo on a board already set made a backup"

# A write refused at each position in turn, with each kind of failure: a
# non-zero status, no success said, a backup that --restore writes back.
for failure in FT_EEPROM_WRITE_FAILED FT_IO_ERROR FT_DEVICE_NOT_FOUND; do
    for position in 1 2; do
        name="write $position failing with $failure"
        fresh
        run_args "eeprom=uart" --dump before.bin
        run_args "eeprom=uart;fail=FT_WriteEE@$position:$failure" --set-fifo
        [ "$status" != 0 ] || fail "$name: status 0"
        grep -q "now a 245 FIFO\|read back:" out.txt && fail "$name: success said: $(cat out.txt)"
        backup=$(ls "fifo-eeprom-$serial-"*.bin 2>/dev/null)
        [ -n "$backup" ] || fail "$name: no backup"
        grep -q "is in $backup" out.txt || fail "$name: the message names no backup: $(cat out.txt)"
        run_args "" --restore "$backup"
        expect_status 0 "$name: restore"
        run_args "" --dump after.bin
        cmp -s before.bin after.bin || fail "$name: the restored image is not the one before"
    done
done

# The read-back failing is no success either.
fresh
run_args "eeprom=uart;fail=FT_ReadEE@129:FT_IO_ERROR" --set-fifo
expect_status 4 "read-back failing"
grep -q "now a 245 FIFO" out.txt && fail "read-back failing: success said"

# A blank EEPROM: refused, written only with --init and a chip named.
fresh
run_args "eeprom=blank" --set-fifo
expect_status 3 "set-fifo on a blank EEPROM"
grep -q "FT_WriteEE" trace.txt && fail "set-fifo on a blank EEPROM wrote"
run_args "eeprom=blank" --set-fifo --init
expect_status 3 "init with no chip named"
run_args "eeprom=blank" --set-fifo --init --chip ft232h
expect_status 0 "init"
run_args ""
expect_status 0 "check after init"
grep -q "^serial *$serial\$" out.txt || fail "init did not write the device's serial: $(cat out.txt)"

# A backup that is no image is not written.
printf 'short' >bad.bin
run_args "" --restore bad.bin
expect_status 4 "restore of a file that is no image"
grep -q "FT_WriteEE" trace.txt && fail "restore of a file that is no image wrote"

if [ "$failures" = 0 ]; then
    echo "fifo-eeprom behaves"
fi
exit "$failures"
