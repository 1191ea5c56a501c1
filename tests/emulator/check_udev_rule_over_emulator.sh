#!/bin/sh
# The shipped udev rule matches the emulated chip's device folder, by the
# keys and with the matching rules udev uses (globs, '|' alternatives,
# ATTRS over the device and its parents), and matches neither the root hub
# nor the chip's interfaces.
#   check_udev_rule_over_emulator.sh FIFO_EMULATE RULE_FILE
set -u
fail() { echo "FAIL: $*"; exit 1; }

# Whether VALUE matches udev's PATTERN: any of its '|' alternatives, each a
# shell glob as udev's are.
matches() {
    value=$1
    rest=$2
    while :; do
        alternative=${rest%%|*}
        # shellcheck disable=SC2254
        case "$value" in $alternative) return 0 ;; esac
        [ "$alternative" = "$rest" ] && return 1
        rest=${rest#*|}
    done
}

# An attribute's value as udev compares it: trailing white space dropped.
attribute() {
    [ -f "$1/$2" ] || return 1
    sed -e 's/[[:space:]]*$//' "$1/$2"
}

# Whether every match key of the rule line holds for the device folder.
line_matches() {
    device=$1
    line=$2
    old_ifs=$IFS
    IFS=','
    # shellcheck disable=SC2086
    set -- $line
    IFS=$old_ifs
    for token in "$@"; do
        token=$(echo "$token" | sed -e 's/^ *//' -e 's/ *$//')
        case "$token" in
        *==*) operator='==' ;;
        *!=*) operator='!=' ;;
        *) continue ;; # an assignment: MODE, GROUP, TAG and the like
        esac
        key=${token%%"$operator"*}
        pattern=${token#*"$operator"}
        pattern=${pattern#\"}
        pattern=${pattern%\"}
        case "$key" in
        SUBSYSTEM) actual=$(basename "$(readlink "$device/subsystem")") ;;
        KERNEL) actual=$(basename "$device") ;;
        ENV\{*\})
            name=${key#ENV\{}
            name=${name%\}}
            actual=$(sed -n "s/^$name=//p" "$device/uevent")
            ;;
        ATTR\{*\})
            name=${key#ATTR\{}
            name=${name%\}}
            actual=$(attribute "$device" "$name") || return 1
            ;;
        ATTRS\{*\})
            name=${key#ATTRS\{}
            name=${name%\}}
            found=1
            folder=$device
            while [ "$folder" != /sys/devices ] && [ "$folder" != / ]; do
                if actual=$(attribute "$folder" "$name") && matches "$actual" "$pattern"; then
                    found=0
                    break
                fi
                folder=$(dirname "$folder")
            done
            [ "$operator" = '==' ] && [ $found -ne 0 ] && return 1
            [ "$operator" = '!=' ] && [ $found -eq 0 ] && return 1
            continue
            ;;
        *) fail "the rule has a match key this check does not know: $key" ;;
        esac
        if matches "$actual" "$pattern"; then
            [ "$operator" = '==' ] || return 1
        else
            [ "$operator" = '!=' ] || return 1
        fi
    done
    return 0
}

if [ "${1:-}" = --inside ]; then
    rule=$2
    serial=$3
    matched=""
    for link in /sys/bus/usb/devices/*; do
        device=$(cd "$link" && pwd -P)
        grep -v '^[[:space:]]*#' "$rule" | grep -v '^[[:space:]]*$' >"$TMPDIR/lines"
        while IFS= read -r line; do
            if line_matches "$device" "$line"; then
                matched="$matched $(basename "$device")"
            fi
        done <"$TMPDIR/lines"
    done
    # The chip is on the root hub's second port.
    [ "$matched" = " 1-2" ] || fail "the rule matched '$matched', not the chip's 1-2 alone"
    [ "$(attribute /sys/bus/usb/devices/1-2 serial)" = "$serial" ] || fail "the chip's serial"
    name=$(sed -n 's/^DEVNAME=//p' /sys/bus/usb/devices/1-2/uevent)
    [ -e "/dev/$name" ] || fail "the rule's device node /dev/$name is not there"
    exit 0
fi

emulate=$1
rule=$2
TMPDIR=$(mktemp -d)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
for chip in ft232h ft2232h; do
    for transport in socket inprocess; do
        "$emulate" --transport $transport --chip $chip --serial RULE1234 -- \
            sh "$0" --inside "$rule" RULE1234 || fail "$chip over $transport"
    done
done
echo "the udev rule matches the emulated chips and nothing else on the bus"
