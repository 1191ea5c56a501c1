#!/bin/sh
# fifo-list as a process over the simulated driver: its lines, JSON, exit
# statuses and usage errors, the same on Linux and, through
# FIFO_TEST_LAUNCHER (wine), for fifo-list.exe beside the simulated
# FTD2XX.dll, where a location is the driver's number.
# Usage: check_fifo_list.sh TOOL SIM_DIR
set -u
tool=$1
export LD_LIBRARY_PATH=$(cd "$2" && pwd)
launcher=${FIFO_TEST_LAUNCHER:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The simulated driver's n-th device item (from 0) sits on port n + 2.
at() {
    if [ -n "$launcher" ]; then
        printf '0x01%02X0000' $(($1 + 2))
    else
        echo "1-$(($1 + 2))"
    fi
}

# run SCENARIO ARGS...: the tool's standard output and error, line ends as
# on Linux, in out and err; its status in status.
run() {
    FIFO_SIM_SCENARIO=$1
    export FIFO_SIM_SCENARIO
    shift
    $launcher "$tool" "$@" >"$work/out" 2>"$work/err"
    status=$?
    out=$(tr -d '\r' <"$work/out")
    err=$(tr -d '\r' <"$work/err")
}

expect() { # STATUS OUT ERR CASE
    [ "$status" -eq "$1" ] || fail "$4: status $status, not $1 (stderr: $err)"
    [ "$out" = "$2" ] || fail "$4: standard output was
$out
not
$2"
    [ "$err" = "$3" ] || fail "$4: standard error was '$err', not '$3'"
}

bench="device=FT1AAAAA,eeprom=uart;device=FT2BBBBB,chip=ft2232h;device=,eeprom=blank"
run "$bench"
expect 0 "FT1AAAAA: FT232H \"FT232H\" at $(at 0); channel A UART; held by nobody; may be opened; not ready
FT2BBBBB: FT2232H \"Dual RS232-HS\" at $(at 1), channels FT2BBBBBA and FT2BBBBBB; channel A 245 FIFO; held by nobody; may be opened; ready
(blank): FT232H \"Single RS232-HS\" at $(at 2); channel A blank; held by nobody; may be opened; not ready
verdict: 3 boards, 1 ready
next for FT1AAAAA: make channel A a 245 FIFO: 'fifo-eeprom --serial FT1AAAAA --set-fifo', then replug the board
next for (blank) at $(at 2): write a complete image: 'fifo-eeprom --set-fifo --init --size WORDS' (WORDS: 64 for a 93C46 EEPROM, 128 for a 93C56, 256 for a 93C66), then replug the board" "" "three boards"

run "$bench" --json
expect 0 "[
  {\"serial\": \"FT1AAAAA\", \"chip\": \"FT232H\", \"description\": \"FT232H\", \"channels\": [\"FT1AAAAA\"], \"location\": \"$(at 0)\", \"mode\": \"UART\", \"holder\": \"nobody\", \"tty\": null, \"access\": true, \"ready\": false, \"next\": \"make channel A a 245 FIFO: 'fifo-eeprom --serial FT1AAAAA --set-fifo', then replug the board\"},
  {\"serial\": \"FT2BBBBB\", \"chip\": \"FT2232H\", \"description\": \"Dual RS232-HS\", \"channels\": [\"FT2BBBBBA\", \"FT2BBBBBB\"], \"location\": \"$(at 1)\", \"mode\": \"245 FIFO\", \"holder\": \"nobody\", \"tty\": null, \"access\": true, \"ready\": true, \"next\": null},
  {\"serial\": \"\", \"chip\": \"FT232H\", \"description\": \"Single RS232-HS\", \"channels\": [\"Single RS232-HS\"], \"location\": \"$(at 2)\", \"mode\": \"blank\", \"holder\": \"nobody\", \"tty\": null, \"access\": true, \"ready\": false, \"next\": \"write a complete image: 'fifo-eeprom --set-fifo --init --size WORDS' (WORDS: 64 for a 93C46 EEPROM, 128 for a 93C56, 256 for a 93C66), then replug the board\"}
]" "" "three boards as JSON"

run ""
expect 1 "verdict: no board on the bus" "" "no board"
run "" --json
expect 1 "[]" "" "no board as JSON"

run "device=FT1AAAAA,eeprom=uart;device=FT2BBBBB,chip=ft2232h,held=1"
[ "$status" -eq 2 ] || fail "no board ready: status $status, not 2"
case $out in
*"verdict: 2 boards, 0 ready
next for FT1AAAAA: make channel A a 245 FIFO: 'fifo-eeprom --serial FT1AAAAA --set-fifo', then replug the board
next for (not shown) at $(at 1): close the program that holds it") ;;
*) fail "no board ready: standard output was
$out" ;;
esac

run "device=FT1AAAAA;fail=FT_CreateDeviceInfoList"
expect 3 "" "fifo-list: the driver's device list could not be read: FT_CreateDeviceInfoList failed with FT_IO_ERROR" "the list failed"

run "" --bogus
expect 64 "" "fifo-list: unknown option '--bogus'; try 'fifo-list --help'" "unknown option"
run "" --json=yes
expect 64 "" "fifo-list: option '--json' takes no value; try 'fifo-list --help'" "a flag given a value"
run "" --json extra
expect 64 "" "fifo-list: unknown argument 'extra'; try 'fifo-list --help'" "an operand"

run "" --version
expect 0 "fifo-list ${FIFO_TEST_VERSION:?the version built}" "" "--version"
for help in --help -h; do
    run "" $help
    [ "$status" -eq 0 ] || fail "$help: status $status"
    case $out in
    "Usage: fifo-list [OPTIONS]"*"Exit status:
  0   at least one board is ready
  1   no board on the bus
  2   boards, but none ready
  3   the driver's device list could not be read
  64  usage") ;;
    *) fail "$help printed
$out" ;;
    esac
done

if [ "$failures" -eq 0 ]; then
    echo "fifo-list behaves"
else
    echo "$failures failure(s)"
    exit 1
fi
