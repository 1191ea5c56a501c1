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

# Whether the board can have a 93C46 (64 words) or a 93C66 (256) on it.
if [ "$board" = sim ] || "$emulate" --help 2>&1 | grep -q -- --eeprom-size; then
    part_sizes="64 128 256"
else
    part_sizes=128
fi
part=128 chip=ft232h

# run [--fault F] [--new fifo|uart|blank] [--part WORDS] [--chip C]
#     [--serial S] [--unopened yes] -- ARGS: fifo-eeprom on the board as the
# last run left it, or on a new one with the image named, its EEPROM part of
# WORDS (default 128) and its chip C (default ft232h); F is a write fault at
# a position (KIND@N) or, as given, the read-back's; S is the serial the
# board answers to; --unopened: the run may end before it opens the board,
# which then reports nothing.
run() {
    fault="" new="" shown=$serial new_part=128 new_chip=ft232h unopened=""
    while [ "$1" != -- ]; do
        case $1 in
        --fault) fault=$2 ;;
        --new) new=$2 ;;
        --part) new_part=$2 ;;
        --chip) new_chip=$2 ;;
        --serial) shown=$2 ;;
        --unopened) unopened=$2 ;;
        esac
        shift 2
    done
    shift
    if [ -n "$new" ]; then
        rm -f chip.img
        image=$new part=$new_part chip=$new_chip
    fi
    rm -f report.json
    if [ "$board" = sim ]; then
        # The simulated driver keeps the file from the first write on.
        scenario="device=$shown,chip=$chip;eeprom-file=$work/chip.img;eeprom=$image;eeprom-size=$part"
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
        sizing=""
        [ "$part" = 128 ] || sizing="--eeprom-size $part"
        "$emulate" --transport "$transport" --chip "$chip" --serial "$shown" \
            --eeprom "${new:-chip.img}" $sizing --eeprom-out next.img --report report.json ${fault:+--fault "$fault"} -- \
            "$tool" "$@" >raw.txt 2>&1
        status=$?
        mv next.img chip.img 2>/dev/null || [ -n "$unopened" ] ||
            fail "the chip left no image: $(cat raw.txt)"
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
        grep -qs "FT_WriteEE" trace.txt
    else
        grep -qs '"request": "0x91"' report.json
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
# dump FILE [RUN OPTIONS] [-- ARGS]: the board's image into FILE, made anew.
dump() {
    file=$1 options=""
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        options="$options $1 $2"
        shift 2
    done
    [ $# -gt 0 ] && shift
    rm -f "$file"
    run $options -- "$@" --dump "$file"
}
# kept NAME FILE: the last run wrote nothing, and the board's EEPROM is word
# for word the image in FILE.
kept() {
    wrote && fail "$1 wrote"
    dump kept.bin
    cmp -s "$2" kept.bin || fail "$1 changed the EEPROM"
}
# refused NAME STATUS TEXT FILE: the last run ended in STATUS, said TEXT,
# and left the board's EEPROM as FILE holds it.
refused() {
    expect_status "$2" "$1"
    grep -q -- "$3" out.txt || fail "$1 does not say '$3': $(cat out.txt)"
    kept "$1" "$4"
}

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
dump before.bin --new uart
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
        dump before.bin --new uart
        run --fault "$failure@$position" -- --set-fifo
        [ "$status" != 0 ] || fail "$name: status 0"
        grep -q "now a 245 FIFO\|read back:" out.txt && fail "$name: success said: $(cat out.txt)"
        grep -q "words written before it: $words_written;" out.txt ||
            fail "$name: the words written are not named: $(cat out.txt)"
        backup=$(ls fifo-eeprom-"$serial"-*.bin 2>/dev/null)
        [ -n "$backup" ] || fail "$name: no backup"
        grep -q "is in $backup" out.txt || fail "$name: the message names no backup: $(cat out.txt)"
        dump half.bin
        run -- --restore "$backup"
        expect_status 0 "$name: restore"
        # What the restore writes over is backed up first, under a name of
        # its own: the backup it writes back stays as it was.
        again=$(sed -n 's/^backup: //p' out.txt)
        if [ "$position" = 1 ]; then
            grep -q "already holds" out.txt || fail "$name: restore over the same image: $(cat out.txt)"
        else
            [ -n "$again" ] && [ "$again" != "$backup" ] && cmp -s half.bin "$again" ||
                fail "$name: restore backed up no image as it was: $(cat out.txt)"
        fi
        cmp -s before.bin "$backup" || fail "$name: the backup changed"
        dump after.bin
        cmp -s before.bin after.bin || fail "$name: the restored image is not the one before"
    done
done

# The read-back failing is no success either.
run --new uart --fault "$read_back_fault" -- --set-fifo
expect_status 4 "read-back failing"
grep -q "now a 245 FIFO" out.txt && fail "read-back failing: success said"

# A blank EEPROM: refused, and, its size not told by any read, refused by
# --init too unless --size gives it; then written whole, the serial the tool
# was built with in it; the board then opens by serial and streams.
dump blank.bin --new blank
run -- --set-fifo
expect_status 3 "set-fifo on a blank EEPROM"
kept "set-fifo on a blank EEPROM" blank.bin
run -- --set-fifo --init
refused "init on a blank EEPROM of no size" 3 "give it with --size 64, 128 or 256" blank.bin
run -- --set-fifo --init --size 128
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

# --restore writes only an image that fits the board, and else writes
# nothing and says why: half of a backup, one that fails its checksum, one
# of the other chip, one of another serial unless --other-serial.
dump before.bin --new uart
head -c 128 before.bin >half.bin
cp before.bin damaged.bin
printf '\125' | dd of=damaged.bin bs=1 seek=40 conv=notrunc 2>/dev/null
dump dual.bin --new uart --chip ft2232h -- --serial "${serial}A"
dump other.bin --new uart --serial OTHER1 -- --serial OTHER1
run --new uart -- --restore half.bin
refused "restore of half a backup" 4 "half.bin holds 64 words, the EEPROM 128" before.bin
run -- --restore damaged.bin
refused "restore of an image failing its checksum" 4 "damaged.bin fails its checksum" before.bin
run -- --restore dual.bin
refused "restore of an FT2232H image on an FT232H" 4 "an image of an FT2232H, the board an FT232H" \
    before.bin
run -- --restore other.bin
refused "restore of another serial" 4 "holds the serial OTHER1, the board $serial" before.bin
run -- --restore other.bin --other-serial
expect_status 0 "restore of another serial with --other-serial"
grep -q "serial changes from $serial to OTHER1" out.txt ||
    fail "restore of another serial does not say so: $(cat out.txt)"
run --serial OTHER1 -- --serial OTHER1
expect_status 2 "the board restored with another serial, by that serial"

# A blank board tells no size: --restore needs --size, which must be the
# file's.
dump blank.bin --new blank
run -- --restore before.bin
refused "restore onto a blank EEPROM of no size" 4 "give it with --size" blank.bin
run -- --restore before.bin --size 64
refused "restore onto a blank EEPROM of another size" 4 "holds 128 words, the EEPROM 64" blank.bin
run -- --restore before.bin --size 128
expect_status 0 "restore onto a blank EEPROM of its size"

# A backup is never overwritten: a file given with --backup that exists is
# refused, and the default name, taken within the same second, takes the
# next number; a dump is refused a file that exists, too.
dump before.bin --new uart
echo keep >taken.bin
run -- --set-fifo --backup taken.bin
refused "a backup over a file" 4 "taken.bin could not be written (the file exists" before.bin
[ "$(cat taken.bin)" = keep ] || fail "a backup was written over a file"
rm_backups
dump before.bin --new uart
taken=""
for second in 0 1 2 3 4 5 6 7 8 9; do
    name="fifo-eeprom-$serial-$(date -d "+$second seconds" +%Y%m%d-%H%M%S).bin"
    echo keep >"$name"
    taken="$taken $name"
done
run -- --set-fifo
expect_status 0 "set-fifo with the backup's name taken"
for name in $taken; do
    [ "$(cat "$name")" = keep ] || fail "a backup was written over $name"
done
backup=$(sed -n 's/^backup: //p' out.txt)
case $backup in
*-2.bin) cmp -s before.bin "$backup" || fail "the numbered backup is not the image as it was" ;;
*) fail "the backup takes no number after a name taken: $(cat out.txt)" ;;
esac
echo keep >taken.bin
run -- --dump taken.bin
expect_status 4 "a dump over a file"
[ "$(cat taken.bin)" = keep ] || fail "a dump was written over a file"
# As the tool suggests after a failed write, --init at once: the backup of
# the half-written image takes a name of its own.
rm_backups
dump before.bin --new uart
run --fault "$(echo "$write_faults" | cut -d' ' -f1)@2" -- --set-fifo
first=$(ls fifo-eeprom-"$serial"-*.bin)
run -- --set-fifo --init
expect_status 0 "init after a failed set-fifo"
[ "$(ls fifo-eeprom-"$serial"-*.bin | wc -l)" = 2 ] && cmp -s before.bin "$first" ||
    fail "init after a failed set-fifo wrote over its backup"

# A serial is printable ASCII, or refused with one line before anything.
dump before.bin --new blank
run --unopened yes -- --serial 'Ünï€' --set-fifo --init
expect_status 64 "a serial that is not ASCII"
[ "$(grep -cv "^fifo-emulate: " out.txt)" = 1 ] && grep -q "is not printable ASCII" out.txt ||
    fail "a serial that is not ASCII: $(cat out.txt)"
kept "a serial that is not ASCII" before.bin

# A 93C46 holds 64 words; a 93C66 is read and written as its first 128.
# A blank one is not written without its size; with it, the image is one
# of the size, and a backup of another size is refused.
for words in $part_sizes; do
    [ "$words" = 128 ] && continue
    image_words=$([ "$words" = 64 ] && echo 64 || echo 128)
    name="a blank $words-word EEPROM"
    dump blank.bin --new blank --part "$words"
    run -- --set-fifo --init
    refused "init on $name" 3 "give it with --size" blank.bin
    run -- --set-fifo --init --size "$words"
    expect_status 0 "init on $name with its size"
    run --
    expect_status 0 "check after init on $name"
    grep -q "^EEPROM *$image_words words, checksum good" out.txt ||
        fail "init on $name: $(cat out.txt)"
    dump small.bin
    run -- --restore "$([ "$words" = 64 ] && echo before.bin || echo half.bin)"
    refused "restore of another size onto $name" 4 "words, the EEPROM $image_words" small.bin
done

if [ "$failures" = 0 ]; then
    echo "fifo-eeprom behaves ($label)"
fi
exit "$failures"
